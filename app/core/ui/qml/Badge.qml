import QtQuick
import Korvi.Ui

// Count pill ("99+" above 99); hidden at 0.
Rectangle {
    id: root
    property int count: 0
    property bool chrome: true
    property alias onChrome: root.chrome // older spelling
    readonly property string label: Format.badgeText(count)
    visible: label !== ""
    implicitHeight: 18
    implicitWidth: Math.max(implicitHeight, text.implicitWidth + 10)
    radius: height / 2
    color: chrome ? Theme.lime : Theme.primary
    Accessible.role: Accessible.StaticText
    Accessible.name: label
    Text {
        id: text
        anchors.centerIn: parent
        text: root.label
        color: root.chrome ? Theme.chrome : Theme.primaryContrast
        font.family: Theme.fontFamily
        font.pixelSize: Theme.fontTiny
        font.weight: Font.Bold
    }
}
