import QtQuick
import QtQuick.Layouts
import Korvi.Ui
import Korvi.Frame

AuthLayout {
    id: screen
    signal recoverRequested()
    signal emailEdited(string text)
    property string email: ""
    property bool busy: false

    title: "Inicia sesión"
    subtitle: "Accede a tu espacio de trabajo."

    function submit() {
        if (busy || email.text.trim() === "" || password.text === "")
            return;
        screen.error = "";
        busy = true;
        FrameActions.signIn(email.text, password.text).then(result => {
            busy = false;
            screen.error = result.error;
        });
    }

    Field {
        Layout.fillWidth: true
        label: "Correo electrónico"
        required: true
        TextInput {
            id: email
            autofocus: true
            inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase
            Component.onCompleted: {
                text = screen.email;
                forceActiveFocus();
            }
            onTextEdited: screen.emailEdited(text)
            onAccepted: password.forceActiveFocus()
        }
    }
    Field {
        Layout.fillWidth: true
        label: "Contraseña"
        required: true
        TextInput {
            id: password
            password: true
            onAccepted: screen.submit()
        }
    }
    Link {
        text: "¿Olvidaste tu contraseña?"
        onClicked: screen.recoverRequested()
    }
    Button {
        Layout.fillWidth: true
        Layout.topMargin: 4
        text: "Iniciar sesión"
        busy: screen.busy
        enabled: email.text.trim() !== "" && password.text !== ""
        onClicked: screen.submit()
    }
    Text {
        Layout.fillWidth: true
        Layout.topMargin: 12
        text: "¿No tienes cuenta? Pídela al administrador de KORVI de tu empresa."
        wrapMode: Text.WordWrap
        color: Theme.muted
        font.family: Theme.fontFamily
        font.pixelSize: Theme.fontCaption
    }
}
