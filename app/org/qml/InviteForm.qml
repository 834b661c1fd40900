import QtQuick
import Korvi.Ui
import Korvi.Org

// A plain invitation by e-mail and role, until the full invitation dialog takes its place.
Modal {
    id: dlg
    required property OrganizationData data_
    signal invited
    property string error: ""
    property bool busy: false

    title: "Invitar a una persona"
    function openForm() {
        email.text = "";
        error = "";
        role.currentIndex = 0;
        open();
    }

    Field { width: parent.width; label: "Correo electrónico"; TextInput { id: email; autofocus: true; inputMethodHints: Qt.ImhEmailCharactersOnly } }
    Field { width: parent.width; label: "Rol"; ChoiceList { id: role; model: dlg.data_.roles.filter(r => r.key !== "owner"); textRole: "name" } }
    Alert { width: parent.width; text: dlg.error }
    footer: [
        Button { text: "Cancelar"; variant: "secondary"; onClicked: dlg.close() },
        Button {
            text: "Invitar"
            busy: dlg.busy
            enabled: email.text.trim() !== "" && role.currentIndex >= 0
            onClicked: {
                const roles = dlg.data_.roles.filter(r => r.key !== "owner");
                dlg.busy = true;
                dlg.data_.invite(email.text, roles[role.currentIndex].id).then(result => {
                    dlg.busy = false;
                    if (result.error) {
                        dlg.error = result.error;
                        return;
                    }
                    dlg.close();
                    dlg.invited();
                });
            }
        }
    ]
}
