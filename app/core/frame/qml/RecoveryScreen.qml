import QtQuick
import QtQuick.Layouts
import Korvi.Ui
import Korvi.Frame

AuthLayout {
    id: screen
    signal backRequested()
    signal emailEdited(string text)
    property string email: ""
    property bool busy: false
    property string sentTo: ""

    title: "Recupera tu contraseña"
    subtitle: "Te enviaremos un enlace para crear una nueva."

    function submit() {
        if (busy || email.text.trim() === "")
            return;
        const address = email.text.trim();
        // Checked here first: the service's own answer to a malformed address is no help.
        if (!/^[^@\s]+@[^@\s]+\.[^@\s]+$/.test(address)) {
            screen.error = "Escribe un correo electrónico válido.";
            return;
        }
        screen.error = "";
        busy = true;
        FrameActions.requestRecovery(address).then(result => {
            busy = false;
            if (result.error !== "")
                screen.error = result.error;
            else
                sentTo = address;
        });
    }

    Alert {
        Layout.fillWidth: true
        visible: screen.sentTo !== ""
        tone: "info"
        text: "Si existe una cuenta con " + screen.sentTo + ", recibirás un correo en unos minutos."
    }
    Field {
        Layout.fillWidth: true
        visible: screen.sentTo === ""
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
            onAccepted: screen.submit()
        }
    }
    Button {
        Layout.fillWidth: true
        visible: screen.sentTo === ""
        text: "Enviar enlace"
        busy: screen.busy
        enabled: email.text.trim() !== ""
        onClicked: screen.submit()
    }
    Link {
        text: "Volver"
        onClicked: screen.backRequested()
    }
}
