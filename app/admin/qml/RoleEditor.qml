pragma ComponentBehavior: Bound
import QtQuick
import Korvi.Ui
import Korvi.Admin

// The role editor: name, rank, description and the catalogue by category.
Modal {
    id: dlg
    required property RolesData rolesData
    property string error: ""
    property bool busy: false
    title: rolesData.editId === "" ? "Nuevo rol" : "Editar rol «" + rolesData.editName + "»"
    preferredWidth: 640

    function edit(roleId) {
        rolesData.openEditor(roleId);
        nameField.text = rolesData.editName;
        descriptionField.text = rolesData.editDescription;
        rankField.text = String(rolesData.editRank);
        error = "";
        busy = false;
        open();
    }
    function save() {
        busy = true;
        rolesData.save(nameField.text, descriptionField.text, parseInt(rankField.text, 10) || 0).then(r => {
            busy = false;
            if (r.error) {
                error = r.error;
                return;
            }
            Dialogs.toast("Rol guardado");
            dlg.close();
        });
    }

    Row {
        width: parent.width
        spacing: 12
        Field { width: parent.width - 160 - 12; label: "Nombre"; TextInput { id: nameField; maximumLength: 60; autofocus: true } }
        Field {
            width: 160
            label: "Rango"
            hint: dlg.rolesData.editSystem ? "Fijo en roles de sistema" : "1–" + dlg.rolesData.rankMax
            TextInput { id: rankField; enabled: !dlg.rolesData.editSystem; inputMethodHints: Qt.ImhDigitsOnly; validator: IntValidator { bottom: 1; top: dlg.rolesData.rankMax } }
        }
    }
    Field { width: parent.width; label: "Descripción"; TextInput { id: descriptionField; maximumLength: 200 } }
    Column {
        width: parent.width
        spacing: 2
        Repeater {
            model: dlg.rolesData.permissions
            delegate: Column {
                id: perm
                required property int index
                required property string key
                required property string description
                required property string heading
                required property bool checked
                required property bool grantable
                width: parent.width
                Label { visible: perm.heading !== ""; topPadding: 10; bottomPadding: 4; text: perm.heading; font.weight: Font.DemiBold }
                Item {
                    id: permBox
                    function flip() { if (perm.grantable) dlg.rolesData.toggle(perm.index); }
                    width: parent.width
                    height: Math.max(30, text.implicitHeight + 8)
                    opacity: perm.grantable ? 1 : 0.5
                    activeFocusOnTab: perm.grantable
                    Accessible.role: Accessible.CheckBox
                    Accessible.name: perm.description
                    Accessible.checked: perm.checked
                    Accessible.onPressAction: flip()
                    Keys.onSpacePressed: flip()
                    Rectangle {
                        id: box
                        width: 18; height: 18; radius: 5
                        anchors.verticalCenter: parent.verticalCenter
                        color: perm.checked ? Theme.primary : Theme.surface
                        border.color: perm.checked ? Theme.primary : Theme.border
                        border.width: 1.5
                        Icon { anchors.centerIn: parent; name: "check"; size: 13; color: Theme.primaryContrast; visible: perm.checked }
                    }
                    Column {
                        id: text
                        anchors { left: box.right; leftMargin: 10; right: parent.right; verticalCenter: parent.verticalCenter }
                        Label { width: parent.width; text: perm.description; wrapMode: Text.Wrap }
                        Label { visible: !perm.grantable; text: "No puedes otorgar un permiso que no tienes"; muted: true; font.pixelSize: Theme.fontSmall }
                    }
                    MouseArea { anchors.fill: parent; enabled: perm.grantable; cursorShape: Qt.PointingHandCursor; onClicked: permBox.flip() }
                }
            }
        }
    }
    Alert { width: parent.width; text: dlg.error }
    footer: [
        Button { text: "Cancelar"; variant: "secondary"; onClicked: dlg.close() },
        Button { text: "Guardar"; busy: dlg.busy; onClicked: dlg.save() }
    ]
}
