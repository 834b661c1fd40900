import QtQuick
import Korvi.Ui

// The mark next to "KORVI" over "WORKSPACE"; `light` for chrome backgrounds.
Item {
    id: root
    property bool light: false
    property bool markOnly: false
    property real markWidth: 34
    implicitWidth: markOnly ? mark.width : row.implicitWidth
    implicitHeight: Math.max(mark.height, words.implicitHeight)
    Accessible.role: Accessible.Graphic
    Accessible.name: "KORVI Workspace"

    Row {
        id: row
        spacing: 10
        anchors.verticalCenter: parent.verticalCenter
        Image {
            id: mark
            source: "qrc:/qt/qml/Korvi/Ui/korvi-mark.svg"
            width: root.markWidth
            height: root.markWidth * 0.82
            sourceSize.width: width * 2
            sourceSize.height: height * 2
            anchors.verticalCenter: parent.verticalCenter
        }
        Column {
            id: words
            visible: !root.markOnly
            anchors.verticalCenter: parent.verticalCenter
            Text {
                text: "KORVI"
                font.family: Theme.fontFamily
                font.pixelSize: 17
                font.weight: Font.ExtraBold
                color: root.light ? Theme.chromeText : Theme.text
            }
            Text {
                text: "WORKSPACE"
                font.family: Theme.fontFamily
                font.pointSize: 6.375 // 8.5 px at 96 dpi; pixelSize takes integers only
                font.letterSpacing: 2.2
                color: root.light ? Theme.chromeText : Theme.muted
            }
        }
    }
}
