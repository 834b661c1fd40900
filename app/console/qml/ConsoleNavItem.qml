import QtQuick
import QtQuick.Templates as T
import Korvi.Ui

// One entry of the console's sidebar; the current one is highlighted.
T.AbstractButton {
    id: control
    property string iconName
    property bool active: false
    implicitHeight: 38
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus
    Accessible.role: Accessible.Button
    Accessible.name: text
    Accessible.checked: active
    Keys.onReturnPressed: clicked()
    background: Rectangle {
        radius: Theme.radiusControl
        color: control.active ? Theme.primarySoft : control.hovered ? Theme.surface2 : "transparent"
        border.width: control.visualFocus ? 2 : 0
        border.color: Theme.primary
    }
    contentItem: Row {
        leftPadding: 10
        spacing: 10
        Icon {
            name: control.iconName
            size: 17
            color: control.active ? Theme.primary : Theme.muted
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            text: control.text
            color: control.active ? Theme.primary : Theme.text
            font.family: Theme.fontFamily
            font.pixelSize: Theme.fontBody
            font.weight: control.active ? Font.DemiBold : Font.Normal
            anchors.verticalCenter: parent.verticalCenter
            textFormat: Text.PlainText
        }
    }
}
