pragma ComponentBehavior: Bound
import QtQuick
import Korvi.Ui
import Korvi.Admin

// "Roles y permisos": one line per role, highest rank first, with edit and delete where the
// rank rule allows; the editor holds the permission matrix.
Column {
    id: page
    spacing: 20
    RolesData { id: rolesData }
    Component.onCompleted: rolesData.reload()

    function removeRole(roleId, name) {
        Dialogs.confirm("Eliminar rol", "Se eliminará el rol «" + name + "». Sólo es posible si nadie lo tiene asignado.", "Eliminar", true).then(ok => {
            if (!ok)
                return;
            rolesData.remove(roleId).then(r => {
                if (r.error)
                    Dialogs.toast(r.error, "danger");
                else
                    Dialogs.toast("Rol eliminado");
            });
        });
    }

    AdminPageHeader {
        title: "Roles y permisos"
        text: "El rango define a quién puede administrar cada rol: sólo a roles de rango inferior. Sólo puedes otorgar permisos que tú mismo tienes."
        Button { text: "Nuevo rol"; iconName: "plus"; onClicked: editor.edit("") }
    }
    Spinner { visible: rolesData.loading; anchors.horizontalCenter: parent.horizontalCenter }

    Rectangle {
        visible: !rolesData.loading
        width: parent.width
        height: list.height
        radius: Theme.radiusCard
        color: Theme.surface
        border.color: Theme.border
        Column {
            id: list
            width: parent.width
            Repeater {
                model: rolesData.roles
                delegate: Item {
                    id: row
                    required property string roleId
                    required property string name
                    required property string description
                    required property int rank
                    required property bool isSystem
                    required property string peopleLabel
                    required property string permsLabel
                    required property bool editable
                    required property bool deletable
                    width: list.width
                    height: 64
                    Rectangle {
                        id: rankBox
                        x: 16
                        anchors.verticalCenter: parent.verticalCenter
                        width: 44; height: 32
                        radius: Theme.radiusSmall
                        color: Theme.surface2
                        Label { anchors.centerIn: parent; text: row.rank; font.weight: Font.DemiBold }
                        Accessible.role: Accessible.StaticText
                        Accessible.name: "Rango " + row.rank
                    }
                    Column {
                        anchors { left: rankBox.right; leftMargin: 14; right: counts.left; rightMargin: 12; verticalCenter: parent.verticalCenter }
                        Row {
                            spacing: 8
                            Label { text: row.name; font.weight: Font.DemiBold }
                            Rectangle {
                                visible: row.isSystem
                                width: sysLabel.implicitWidth + 12; height: 18
                                radius: 9
                                color: Theme.primarySoft
                                Label { id: sysLabel; anchors.centerIn: parent; text: "Sistema"; color: Theme.primary; font.pixelSize: Theme.fontTiny }
                            }
                        }
                        Label { width: parent.width; text: row.description; muted: true; font.pixelSize: Theme.fontSmall }
                    }
                    Row {
                        id: counts
                        anchors { right: actions.left; rightMargin: 16; verticalCenter: parent.verticalCenter }
                        spacing: 16
                        Label { width: 100; text: row.peopleLabel; muted: true }
                        Label { width: 100; text: row.permsLabel; muted: true }
                    }
                    Row {
                        id: actions
                        anchors { right: parent.right; rightMargin: 12; verticalCenter: parent.verticalCenter }
                        width: 80
                        layoutDirection: Qt.RightToLeft
                        IconButton { visible: row.deletable; iconName: "trash-2"; danger: true; label: "Eliminar " + row.name; onClicked: page.removeRole(row.roleId, row.name) }
                        IconButton { visible: row.editable; iconName: "pencil"; label: "Editar " + row.name; onClicked: editor.edit(row.roleId) }
                        IconButton { visible: !row.editable; iconName: "lock"; label: "No editable"; enabled: false }
                    }
                    Separator { anchors { left: parent.left; right: parent.right; bottom: parent.bottom } }
                }
            }
        }
    }

    RoleEditor { id: editor; rolesData: rolesData }
}
