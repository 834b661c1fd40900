import QtQuick
import QtQuick.Layouts
import Korvi.Ui
import Korvi.Account
import Korvi.Router
import Korvi.Frame

AuthLayout {
    id: screen
    required property Router router
    property bool busy: false

    title: "Nueva contraseña"
    subtitle: Account.recoveryMode ? "" : "Tu cuenta tiene una contraseña temporal. Elige una propia para continuar."

    function submit() {
        if (busy)
            return;
        const rule = FrameActions.passwordRuleError(password.text);
        if (rule !== "") {
            screen.error = rule;
            return;
        }
        screen.error = "";
        busy = true;
        // Saving leaves this screen (the root switches as soon as recovery mode ends), so the
        // answer may arrive after it is gone: the router outlives it.
        const router = screen.router;
        FrameActions.setNewPassword(password.text).then(result => {
            if (result.error === "") {
                router.navigate("/");
                return;
            }
            busy = false;
            screen.error = result.error;
        });
    }

    Field {
        Layout.fillWidth: true
        label: "Contraseña"
        hint: "Mínimo 10 caracteres, con mayúsculas, minúsculas y números."
        TextInput {
            id: password
            password: true
            autofocus: true
            Component.onCompleted: forceActiveFocus()
            onAccepted: screen.submit()
        }
    }
    Button {
        Layout.fillWidth: true
        text: "Guardar contraseña"
        busy: screen.busy
        onClicked: screen.submit()
    }
}
