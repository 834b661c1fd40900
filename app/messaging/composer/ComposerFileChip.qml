import QtQuick
import Korvi.Ui

// A selected file: icon, truncated name, size label and its remove button.
Rectangle {
    id: chip
    property string name
    property string sizeLabel
    property bool stored: false
    property bool removable: true
    signal remove()

    implicitWidth: row.implicitWidth + 12
    implicitHeight: 32
    radius: Theme.radiusSmall
    color: Theme.surface2
    border.width: 1
    border.color: Theme.border
    Accessible.role: Accessible.ListItem
    Accessible.name: name

    Row {
        id: row
        anchors { left: parent.left; leftMargin: 8; verticalCenter: parent.verticalCenter }
        spacing: 6
        Icon {
            anchors.verticalCenter: parent.verticalCenter
            name: chip.stored ? "check" : "file"
            size: 15
            color: chip.stored ? Theme.emerald : Theme.muted
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            width: Math.min(implicitWidth, 180)
            text: chip.name
            textFormat: Text.PlainText
            elide: Text.ElideMiddle
            color: Theme.text
            font.family: Theme.fontFamily
            font.pixelSize: Theme.fontCaption
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: chip.sizeLabel
            textFormat: Text.PlainText
            color: Theme.muted
            font.family: Theme.fontFamily
            font.pixelSize: Theme.fontSmall
        }
        IconButton {
            anchors.verticalCenter: parent.verticalCenter
            boxSize: 22
            iconSize: 14
            iconName: "x"
            label: "Quitar archivo"
            enabled: chip.removable
            onClicked: chip.remove()
        }
    }
}
