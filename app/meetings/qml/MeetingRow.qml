import QtQuick
import QtQuick.Layouts
import Korvi.Ui
import Korvi.Meetings

// One meeting of the list: title (with "Periódica"), when label, copy link and join.
Rectangle {
    id: row
    required property var modelData
    signal open()
    signal join()
    implicitHeight: 64
    radius: Theme.radiusControl
    color: area.containsMouse ? Theme.primarySoft : "transparent"
    Accessible.role: Accessible.ListItem
    Accessible.name: modelData.title

    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: row.open()
    }
    RowLayout {
        anchors { fill: parent; leftMargin: 14; rightMargin: 10 }
        spacing: 10
        Icon { name: "video"; size: 18; color: Theme.muted; Layout.preferredWidth: 18 }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            RowLayout {
                Layout.fillWidth: true
                spacing: 6
                Label {
                    text: row.modelData.title
                    font.weight: Font.DemiBold
                    elide: Text.ElideRight
                    Layout.fillWidth: implicitWidth > row.width - 320
                    Layout.maximumWidth: row.width - 320
                }
                Item { Layout.fillWidth: true; visible: !row.modelData.recurring }
                Icon {
                    visible: row.modelData.recurring
                    name: "repeat"
                    size: 14
                    color: Theme.muted
                    Accessible.name: "Periódica"
                    ToolTip.visible: recurringHover.hovered
                    ToolTip.text: "Periódica"
                    HoverHandler { id: recurringHover }
                }
            }
            Label {
                text: row.modelData.whenLabel
                muted: row.modelData.status !== "live"
                color: row.modelData.status === "live" ? Theme.danger : Theme.muted
                font.pixelSize: Theme.fontCaption
            }
        }
        IconButton {
            visible: row.modelData.active
            iconName: "copy"
            label: "Copiar enlace"
            onClicked: MeetingActions.copyInviteLink(row.modelData.id, row.modelData.invite_code)
        }
        Button {
            visible: row.modelData.active
            text: "Unirse"
            size: "small"
            variant: row.modelData.status === "live" ? "primary" : "secondary"
            onClicked: row.join()
        }
    }
}
