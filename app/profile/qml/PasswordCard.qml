import QtQuick
import QtQuick.Layouts
import Korvi.Ui
import Korvi.Profile

// Card 2: a new password under the sign-up rule; errors stay in the alert under the form.
Card {
    id: card
    required property ProfilePage page
    property string error: ""
    title: "Contraseña"
    iconName: "lock"

    function change() {
        card.error = "";
        card.page.changePassword(password.text, confirmation.text).then(r => {
            if (r.error !== "") {
                card.error = r.error;
                return;
            }
            password.clear();
            confirmation.clear();
            Dialogs.toast("Contraseña actualizada");
        });
    }

    Column {
        width: parent.width
        spacing: 16
        GridLayout {
            width: parent.width
            columns: width >= 560 ? 2 : 1
            columnSpacing: 16
            rowSpacing: 16
            Field {
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignTop
                label: "Nueva contraseña"
                TextInput { id: password; password: true; onAccepted: if (text !== "") card.change() }
            }
            Field {
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignTop
                label: "Confirmar"
                TextInput { id: confirmation; password: true; onAccepted: if (password.text !== "") card.change() }
            }
        }
        Button {
            text: "Cambiar"
            enabled: password.text !== ""
            busy: card.page.passwordBusy
            onClicked: card.change()
        }
        Alert { width: parent.width; text: card.error }
    }
}
