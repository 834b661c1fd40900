import QtQuick
import QtQuick.Templates as T
import Korvi.Ui
import Korvi.Org

// One unit of the Equipos grid: badge, name, kind, member count and lead.
T.AbstractButton {
    id: card
    required property var unit
    required property StructureData structure
    readonly property int members: structure.revision >= 0 ? structure.memberCount(unit.id) : 0
    readonly property string leadName: unit.lead_user_id && People.roster && People.roster.revision >= 0
                                       ? People.roster.fullName(unit.lead_user_id) : ""

    implicitHeight: 150
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus
    text: unit.name
    Accessible.role: Accessible.Button
    Accessible.name: unit.name

    background: Rectangle {
        radius: Theme.radiusCard
        color: card.hovered ? Theme.surface2 : Theme.surface
        border.color: card.activeFocus ? Theme.primary : Theme.border
        border.width: card.activeFocus ? 2 : 1
    }
    contentItem: Item {
        UnitBadge { id: badge; x: 4; y: 4; size: 44; colorKey: card.structure.colorKey(card.unit.color); iconKey: card.structure.iconKey(card.unit.icon) }
        Column {
            anchors { left: badge.right; leftMargin: 12; right: parent.right; top: badge.top }
            spacing: 2
            Label { width: parent.width; text: card.unit.name; font.pixelSize: Theme.fontLarge; font.weight: Font.DemiBold; elide: Text.ElideRight }
            Label { width: parent.width; muted: true; font.pixelSize: Theme.fontSmall
                    text: card.structure.kindLabel(card.unit.kind) + (card.unit.is_archived ? " · archivado" : "") }
        }
        Row {
            anchors { left: parent.left; leftMargin: 4; bottom: parent.bottom; bottomMargin: 4 }
            spacing: 14
            Row {
                spacing: 6
                Icon { name: "users"; size: 14; color: Theme.muted; anchors.verticalCenter: parent.verticalCenter }
                Label { muted: true; font.pixelSize: Theme.fontSmall; text: card.structure.countLabel(card.members, "miembro", "miembros") }
            }
            Row {
                visible: card.leadName !== ""
                spacing: 6
                Icon { name: "crown"; size: 14; color: Theme.warning; anchors.verticalCenter: parent.verticalCenter }
                Label { muted: true; font.pixelSize: Theme.fontSmall; text: card.leadName.split(" ")[0] }
            }
        }
    }
    padding: 16
}
