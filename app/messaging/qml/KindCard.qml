import QtQuick
import QtQuick.Templates as T
import Korvi.Ui

// One kind choice of the new-channel dialog; a disabled card cannot be selected.
T.AbstractButton {
    id: card
    property string iconName
    property string description
    property bool selected: false

    implicitWidth: 150
    implicitHeight: column.implicitHeight + 24
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus
    opacity: enabled ? 1 : 0.45
    Accessible.role: Accessible.RadioButton
    Accessible.name: text
    Accessible.checked: selected
    Accessible.description: description

    background: Rectangle {
        radius: Theme.radiusControl
        color: card.selected ? Theme.primarySoft : card.hovered && card.enabled ? Theme.surface2 : Theme.surface
        border.width: card.selected ? 2 : 1
        border.color: card.selected ? Theme.primary : Theme.border
    }
    contentItem: Item {
        Column {
            id: column
            x: 12
            y: 12
            width: card.width - 24
            spacing: 4
            Icon { name: card.iconName; size: 18; color: card.selected ? Theme.primary : Theme.muted }
            Label { width: parent.width; text: card.text; font.weight: Font.DemiBold }
            Label { width: parent.width; text: card.description; muted: true; font.pixelSize: Theme.fontSmall; wrapMode: Text.Wrap }
        }
    }
}
