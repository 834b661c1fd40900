import QtQuick
import QtQuick.Templates as T
import Korvi.Ui

// A figure with its label and an optional small line; a click opens its section.
T.AbstractButton {
    id: card
    property string label
    property string value
    property string note
    implicitWidth: 220
    implicitHeight: column.implicitHeight + 36
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus
    Accessible.role: Accessible.Button
    Accessible.name: label
    Keys.onReturnPressed: clicked()
    background: Item {
        Shadow { anchors.fill: parent; radius: Theme.radiusCard; depth: card.hovered ? 2 : 1 }
        Rectangle {
            anchors.fill: parent
            radius: Theme.radiusCard
            color: Theme.surface
            border.color: card.hovered || card.visualFocus ? Theme.primary : Theme.border
        }
    }
    contentItem: Item {
        Column {
            id: column
            x: 20
            y: 18
            width: card.width - 40
            spacing: 6
            Label { width: parent.width; text: card.label; muted: true; font.pixelSize: Theme.fontCaption; font.weight: Font.DemiBold }
            Label { width: parent.width; text: card.value; font.pixelSize: Theme.fontDisplay; font.weight: Font.Bold }
            Label { width: parent.width; visible: card.note !== ""; text: card.note; muted: true; font.pixelSize: Theme.fontSmall; wrapMode: Text.Wrap }
        }
    }
}
