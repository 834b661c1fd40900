pragma ComponentBehavior: Bound
import QtQuick
import Korvi.Ui
import Korvi.Account
import Korvi.Router
import Korvi.Org
import Korvi.Admin

// "Usuarios e invitaciones": the people with filters and "Gestionar", then the pending
// invitations with "Revocar".
Column {
    id: page
    required property Router router
    required property StructureData structure
    signal personRequested(string userId)
    spacing: 20

    AdminUsers {
        id: users
        structure: page.structure
        search: searchField.text
        status: ["", "active", "suspended"][statusFilter.currentIndex]
        roleId: orgData.roleFilterIds[roleFilter.currentIndex] ?? ""
        onPeopleCountChanged: orgData.loadInvitations()
    }
    OrganizationData { id: orgData }
    Component.onCompleted: { orgData.loadRoles(); orgData.loadInvitations(); }

    AdminPageHeader {
        title: "Usuarios e invitaciones"
        text: users.headerText
        Button { text: "Departamentos y cargos"; variant: "secondary"; iconName: "network"; onClicked: page.router.navigate("/organizacion") }
        Button { text: "Invitar"; iconName: "user-plus"; onClicked: inviteDialog.open() }
    }

    Row {
        id: filters
        width: parent.width
        spacing: 10
        TextInput { id: searchField; width: filters.width - 2 * 210 - 20; iconName: "search"; placeholderText: "Buscar por nombre o correo"; label: "Buscar usuarios" }
        ChoiceList { id: statusFilter; width: 210; label: "Estado"; model: ["Todos los estados", "Activos", "Suspendidos"] }
        ChoiceList { id: roleFilter; width: 210; label: "Rol"; model: orgData.roleFilterNames }
    }

    Rectangle {
        width: parent.width
        height: table.height
        radius: Theme.radiusCard
        color: Theme.surface
        border.color: Theme.border
        clip: true
        Column {
            id: table
            width: parent.width
            readonly property var widths: [0.34, 0.16, 0.16, 0.12, 0.12, 0.10]
            Row {
                x: 16
                width: parent.width - 32
                height: 40
                Repeater {
                    model: ["Persona", "Rol", "Unidad", "Estado", "Ingreso", ""]
                    delegate: Label {
                        required property string modelData
                        required property int index
                        width: (table.width - 32) * table.widths[index]
                        height: 40
                        verticalAlignment: Text.AlignVCenter
                        text: modelData
                        muted: true
                        font.pixelSize: Theme.fontSmall
                        font.weight: Font.DemiBold
                    }
                }
            }
            Separator { width: parent.width }
            Repeater {
                model: users.rows
                delegate: Item {
                    id: row
                    required property string personId
                    required property string fullName
                    required property string email
                    required property string roleName
                    required property string unitName
                    required property string status
                    required property string joined
                    width: table.width
                    height: 58
                    Row {
                        x: 16
                        width: parent.width - 32
                        height: parent.height
                        Item {
                            width: (table.width - 32) * table.widths[0]
                            height: parent.height
                            PersonAvatar { id: av; userId: row.personId; size: 34; anchors.verticalCenter: parent.verticalCenter }
                            Column {
                                anchors { left: av.right; leftMargin: 10; right: parent.right; rightMargin: 8; verticalCenter: parent.verticalCenter }
                                Label { width: parent.width; text: row.fullName; font.weight: Font.DemiBold }
                                Label { width: parent.width; text: row.email; muted: true; font.pixelSize: Theme.fontSmall }
                            }
                        }
                        Label { width: (table.width - 32) * table.widths[1]; anchors.verticalCenter: parent.verticalCenter; text: row.roleName; rightPadding: 8 }
                        Label { width: (table.width - 32) * table.widths[2]; anchors.verticalCenter: parent.verticalCenter; text: row.unitName; rightPadding: 8 }
                        Label {
                            width: (table.width - 32) * table.widths[3]
                            anchors.verticalCenter: parent.verticalCenter
                            text: row.status === "active" ? "Activo" : "Suspendido"
                            color: row.status === "active" ? Theme.emerald : Theme.danger
                            font.weight: Font.DemiBold
                        }
                        Label { width: (table.width - 32) * table.widths[4]; anchors.verticalCenter: parent.verticalCenter; text: row.joined; muted: true }
                        Item {
                            width: (table.width - 32) * table.widths[5]
                            height: parent.height
                            Button {
                                anchors { right: parent.right; verticalCenter: parent.verticalCenter }
                                text: "Gestionar"
                                size: "small"
                                variant: "secondary"
                                Accessible.name: "Gestionar a " + row.fullName
                                onClicked: page.personRequested(row.personId)
                            }
                        }
                    }
                    Separator { anchors { left: parent.left; right: parent.right; bottom: parent.bottom } }
                }
            }
            Label { visible: users.rows.count === 0; x: 16; height: 48; verticalAlignment: Text.AlignVCenter; text: "Sin resultados"; muted: true }
        }
    }

    Label { text: "Invitaciones pendientes (" + orgData.invitations.length + ")"; font.pixelSize: Theme.fontTitle; font.weight: Font.DemiBold }
    Label { visible: orgData.invitations.length === 0; text: "No hay invitaciones pendientes."; muted: true }
    InvitationsCard {
        width: parent.width
        visible: orgData.invitations.length > 0
        data_: orgData
    }

    InviteDialog {
        id: inviteDialog
        data_: orgData
        structure: page.structure
        onInvited: orgData.loadInvitations()
    }
}
