import QtQuick
import Korvi.Ui
import Korvi.Files

// "Espacio de la empresa": used share of the quota, once the figures have answered.
Rectangle {
    id: card
    required property StorageFigures figures
    visible: figures.loaded
    implicitHeight: column.implicitHeight + 24
    radius: Theme.radiusCard
    color: Theme.bg
    border.color: Theme.border

    Column {
        id: column
        anchors { left: parent.left; right: parent.right; top: parent.top; margins: 12 }
        spacing: 8
        Item {
            width: parent.width
            height: title.implicitHeight
            Label { id: title; text: "Espacio de la empresa"; font.weight: Font.DemiBold; font.pixelSize: Theme.fontSmall }
            Label { anchors.right: parent.right; text: card.figures.percent + " %"; font.pixelSize: Theme.fontSmall; muted: true }
        }
        Rectangle {
            width: parent.width
            height: 6
            radius: 3
            color: Theme.border
            Rectangle {
                width: parent.width * card.figures.fillPercent / 100
                height: parent.height
                radius: 3
                color: card.figures.tone === "danger" ? Theme.danger
                       : card.figures.tone === "warning" ? Theme.warning : Theme.primary
            }
        }
        Label {
            width: parent.width
            wrapMode: Text.Wrap
            text: card.figures.caption
            font.pixelSize: Theme.fontTiny
            muted: true
        }
    }
}
