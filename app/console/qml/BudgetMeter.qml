import QtQuick
import Korvi.Ui

// Usage against a budget: label and percentage, a bar of that width, and the figures.
Column {
    id: meter
    property string label
    property real percent: 0
    property string tone: "primary"
    property string percentText
    property string line
    readonly property color toneColor: tone === "danger" ? Theme.danger : tone === "warning" ? Theme.warning : Theme.primary
    spacing: 8
    Accessible.role: Accessible.ProgressBar
    Accessible.name: label
    Accessible.description: percentText
    Item {
        width: parent.width
        height: title.implicitHeight
        Label { id: title; text: meter.label; font.weight: Font.DemiBold; width: parent.width - value.width - 12 }
        Label { id: value; anchors.right: parent.right; text: meter.percentText; color: meter.toneColor; font.weight: Font.DemiBold }
    }
    Rectangle {
        width: parent.width
        height: 10
        radius: 5
        color: Theme.surface2
        border.color: Theme.border
        Rectangle {
            width: parent.width * Math.max(0, Math.min(100, meter.percent)) / 100
            height: parent.height
            radius: 5
            color: meter.toneColor
            visible: meter.percent > 0
        }
    }
    Label { text: meter.line; muted: true; font.pixelSize: Theme.fontCaption }
}
