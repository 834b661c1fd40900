import QtQuick
import QtQuick.Templates as T
import Korvi.Ui
import Korvi.Files

// One space or view of the sidebar; the current one is highlighted.
T.ItemDelegate {
    id: entry
    required property FileBrowserModel model
    property string label
    property string espacio
    property string iconName
    readonly property bool current: model.spaceValue === espacio

    width: parent ? parent.width : 200
    implicitHeight: 36
    leftPadding: 10
    rightPadding: 10
    hoverEnabled: true
    Accessible.role: Accessible.Button
    Accessible.name: label
    onClicked: model.openSpace(espacio)

    background: Rectangle {
        radius: Theme.radiusControl
        color: entry.current ? Theme.primarySoft : entry.hovered ? Theme.bg : "transparent"
    }
    contentItem: Row {
        spacing: 10
        Icon { name: entry.iconName; size: 16; color: entry.current ? Theme.primary : Theme.muted; anchors.verticalCenter: parent.verticalCenter }
        Label {
            text: entry.label
            width: entry.availableWidth - 26
            elide: Text.ElideRight
            color: entry.current ? Theme.primary : Theme.text
            font.weight: entry.current ? Font.DemiBold : Font.Normal
            anchors.verticalCenter: parent.verticalCenter
        }
    }
}
