import QtQuick
import Korvi.Ui

// Nothing to show yet: optional icon in a soft circle, title, optional text and action.
Item {
    id: root
    property string iconName
    property string title
    property string text
    property string actionText
    property string actionIconName
    signal action

    implicitWidth: 360
    implicitHeight: column.implicitHeight + 48

    Accessible.role: Accessible.Grouping
    Accessible.name: title

    Column {
        id: column
        anchors.centerIn: parent
        width: Math.min(parent.width - 32, 380)
        spacing: 8

        Rectangle {
            visible: root.iconName !== ""
            width: 60
            height: 60
            radius: 30
            color: Theme.primarySoft
            anchors.horizontalCenter: parent.horizontalCenter
            Icon {
                anchors.centerIn: parent
                name: root.iconName
                size: 26
                color: Theme.primary
            }
        }
        Item { width: 1; height: 6; visible: root.iconName !== "" }
        Text {
            width: parent.width
            text: root.title
            color: Theme.text
            font.family: Theme.fontFamily
            font.pixelSize: Theme.fontLarge + 1
            font.weight: Font.DemiBold
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
        }
        Text {
            visible: root.text !== ""
            width: parent.width
            text: root.text
            color: Theme.muted
            font.family: Theme.fontFamily
            font.pixelSize: Theme.fontCaption + 0.5
            lineHeight: 1.15
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
        }
        Item { width: 1; height: 8; visible: root.actionText !== "" }
        Button {
            visible: root.actionText !== ""
            anchors.horizontalCenter: parent.horizontalCenter
            variant: "soft"
            size: "small"
            text: root.actionText
            iconName: root.actionIconName
            onClicked: root.action()
        }
    }
}
