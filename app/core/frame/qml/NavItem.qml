import QtQuick
import QtQuick.Templates as T
import Korvi.Ui

// One item of the left navigation: icon above label, accent bar when active.
T.AbstractButton {
    id: item
    property string label
    property string iconName
    property bool active: false
    property string badge: ""

    width: 104
    height: 68
    hoverEnabled: true
    focusPolicy: Qt.TabFocus
    Accessible.role: Accessible.Button
    Accessible.name: label
    Keys.onReturnPressed: clicked()
    Keys.onSpacePressed: clicked()

    background: Item {
        Rectangle {
            anchors.fill: parent
            anchors.margins: 6
            radius: 12
            color: item.active ? Theme.chrome2 : (item.hovered ? Qt.rgba(1, 1, 1, 0.05) : "transparent")
            border.width: item.visualFocus ? 2 : 0
            border.color: Theme.accent
        }
        Rectangle {
            visible: item.active
            width: 3; height: 32; radius: 2
            color: Theme.accent
            anchors { left: parent.left; verticalCenter: parent.verticalCenter }
        }
    }
    contentItem: Item {
        Column {
            anchors.centerIn: parent
            spacing: 5
            Item {
                width: 24; height: 22
                anchors.horizontalCenter: parent.horizontalCenter
                Icon { anchors.centerIn: parent; name: item.iconName; size: 21; color: item.active ? Theme.accent : Theme.chromeText }
                Rectangle {
                    visible: item.badge !== ""
                    x: 14; y: -6
                    height: 18; radius: 9
                    width: Math.max(18, badgeText.implicitWidth + 10)
                    color: Theme.lime
                    Text {
                        id: badgeText
                        anchors.centerIn: parent
                        text: item.badge
                        color: Theme.chrome
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.fontTiny
                        font.weight: Font.Bold
                    }
                }
            }
            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                text: item.label
                color: item.active ? Theme.chromeText : Qt.rgba(Theme.chromeText.r, Theme.chromeText.g, Theme.chromeText.b, 0.75)
                font.family: Theme.fontFamily
                font.pixelSize: Theme.fontSmall
                font.weight: item.active ? Font.DemiBold : Font.Medium
            }
        }
    }
}
