pragma ComponentBehavior: Bound
import QtQuick
import Korvi.Ui
import Korvi.Account
import Korvi.Org

// The "Directorio" tab: filters, the "{shown} de {total}" count, the people table and, for
// those who manage members, pending invitations.
Item {
    id: tab
    required property StructureData structure
    required property OrganizationData orgData
    signal personActivated(string userId)
    signal inviteRequested
    readonly property alias model: directory
    readonly property bool manages: Account.can("members.manage")
    readonly property var unitChoices: [{ id: "", name: "Todas las unidades" }].concat(structure.revision >= 0 ? structure.activeUnits() : [])
    readonly property bool rosterLoading: !People.roster || People.roster.loading

    DirectoryModel {
        id: directory
        roster: People.roster
        structure: tab.structure
        search: searchField.text
        unitId: unitFilter.currentIndex > 0 ? tab.unitChoices[unitFilter.currentIndex].id : ""
        roleId: roleFilter.currentIndex > 0 ? tab.orgData.roleFilterIds[roleFilter.currentIndex] ?? "" : ""
        canManageMembers: tab.manages
    }

    Row {
        id: filters
        width: parent.width
        spacing: 10
        TextInput {
            id: searchField
            width: Math.max(200, filters.width - 2 * 200 - countLabel.width - (invite.visible ? invite.width + 10 : 0) - 40)
            iconName: "search"
            placeholderText: "Buscar por nombre, correo o cargo"
            label: "Buscar por nombre, correo o cargo"
        }
        ChoiceList { id: unitFilter; width: 190; label: "Filtrar por unidad"; model: tab.unitChoices; textRole: "name" }
        ChoiceList { id: roleFilter; width: 190; label: "Filtrar por rol"; model: tab.orgData.roleFilterNames }
        Label { id: countLabel; anchors.verticalCenter: parent.verticalCenter; text: directory.countText; muted: true }
        Button { id: invite; visible: tab.manages; text: "Invitar"; iconName: "user-plus"; onClicked: tab.inviteRequested() }
    }

    InvitationsCard {
        id: invitations
        anchors { left: parent.left; right: parent.right; top: filters.bottom; topMargin: 14 }
        visible: tab.manages && tab.orgData.invitations.length > 0
        height: visible ? implicitHeight : 0
        data_: tab.orgData
    }

    Rectangle {
        anchors { left: parent.left; right: parent.right; top: invitations.bottom; topMargin: 14; bottom: parent.bottom }
        radius: Theme.radiusCard
        color: Theme.surface
        border.color: Theme.border
        clip: true

        Row {
            id: header
            x: 16
            width: parent.width - 32
            height: 40
            readonly property var widths: [0.32, 0.2, 0.2, 0.14, 0.14]
            Repeater {
                model: ["Persona", "Cargo", "Unidad", "Rol", "Estado"]
                delegate: Label {
                    required property string modelData
                    required property int index
                    width: header.width * header.widths[index]
                    height: header.height
                    verticalAlignment: Text.AlignVCenter
                    text: modelData
                    muted: true
                    font.pixelSize: Theme.fontSmall
                    font.weight: Font.DemiBold
                }
            }
        }
        Separator { id: rule; anchors { left: parent.left; right: parent.right; top: header.bottom } }

        ListView {
            id: table
            anchors { left: parent.left; right: parent.right; top: rule.bottom; bottom: parent.bottom }
            clip: true
            model: tab.rosterLoading ? null : directory
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {}
            delegate: Rectangle {
                id: row
                required property int index
                required property string personId
                required property string fullName
                required property string email
                required property string jobTitle
                required property string units
                required property string roleName
                required property string status
                width: table.width
                height: 56
                color: mouse.containsMouse || activeFocus ? Theme.surface2 : "transparent"
                activeFocusOnTab: true
                Accessible.role: Accessible.Button
                Accessible.name: fullName
                Accessible.onPressAction: tab.personActivated(personId)
                Keys.onReturnPressed: tab.personActivated(personId)
                Row {
                    x: 16
                    width: parent.width - 32
                    height: parent.height
                    Item {
                        width: header.width * header.widths[0]
                        height: parent.height
                        PersonAvatar { id: av; userId: row.personId; size: 34; showPresence: true; anchors.verticalCenter: parent.verticalCenter }
                        Column {
                            anchors { left: av.right; leftMargin: 10; right: parent.right; rightMargin: 8; verticalCenter: parent.verticalCenter }
                            Label { width: parent.width; text: row.fullName; font.weight: Font.DemiBold; elide: Text.ElideRight }
                            Label { width: parent.width; text: row.email; muted: true; font.pixelSize: Theme.fontSmall; elide: Text.ElideRight }
                        }
                    }
                    Label { width: header.width * header.widths[1]; anchors.verticalCenter: parent.verticalCenter; text: row.jobTitle || "—"; elide: Text.ElideRight; rightPadding: 8 }
                    Label { width: header.width * header.widths[2]; anchors.verticalCenter: parent.verticalCenter; text: row.units || "—"; elide: Text.ElideRight; rightPadding: 8 }
                    Label { width: header.width * header.widths[3]; anchors.verticalCenter: parent.verticalCenter; text: row.roleName; elide: Text.ElideRight }
                    Label {
                        width: header.width * header.widths[4]
                        anchors.verticalCenter: parent.verticalCenter
                        text: row.status === "active" ? "Activo" : "Suspendido"
                        color: row.status === "active" ? Theme.emerald : Theme.danger
                        font.weight: Font.DemiBold
                    }
                }
                Separator { anchors { left: parent.left; right: parent.right; bottom: parent.bottom } }
                MouseArea { id: mouse; anchors.fill: parent; hoverEnabled: true; cursorShape: Qt.PointingHandCursor; onClicked: tab.personActivated(row.personId) }
            }
            Rectangle {
                visible: tab.rosterLoading
                x: 16; y: 12
                width: table.width - 32; height: 32
                radius: Theme.radiusSmall
                color: Theme.surface2
            }
            Label {
                anchors.centerIn: parent
                visible: !tab.rosterLoading && directory.shownCount === 0
                text: "Nadie coincide con los filtros"
                muted: true
            }
        }
    }
}
