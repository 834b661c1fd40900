import QtQuick
import Korvi.Ui

// A support request's status as a coloured pill.
Rectangle {
    id: badge
    property string status
    property string text
    readonly property color tone: status === "open" ? Theme.primary : status === "in_progress" ? Theme.warning : status === "resolved" ? Theme.emerald : Theme.muted
    width: label.implicitWidth + 20
    height: 24
    radius: 12
    color: status === "closed" ? Theme.surface2 : Qt.rgba(tone.r, tone.g, tone.b, 0.14)
    Label { id: label; anchors.centerIn: parent; text: badge.text; color: badge.tone; font.pixelSize: Theme.fontSmall; font.weight: Font.DemiBold }
}
