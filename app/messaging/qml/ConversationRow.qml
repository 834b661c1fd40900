import QtQuick
import QtQuick.Templates as T
import Korvi.Ui
import Korvi.Org

// One conversation in the list: kind icon (the partner's avatar for a direct conversation),
// name, bell-off when muted, then the unread pill or the time of the latest message.
T.ItemDelegate {
    id: row
    required property string conversationId
    required property string kind
    required property string title
    required property string kindIcon
    required property bool muted
    required property int unread
    required property bool showUnread
    required property string timeLabel
    required property string otherUserId
    property bool current: false

    width: ListView.view ? ListView.view.width : implicitWidth
    implicitHeight: 36
    leftPadding: 10
    rightPadding: 10
    hoverEnabled: true
    Accessible.role: Accessible.Link
    Accessible.name: title

    background: Rectangle {
        radius: 8
        color: row.current ? Theme.primarySoft : row.hovered ? Theme.surface2 : "transparent"
    }
    contentItem: Item {
        Item {
            id: lead
            width: 24
            height: 24
            anchors.verticalCenter: parent.verticalCenter
            Icon {
                anchors.centerIn: parent
                visible: row.kind !== "dm"
                name: row.kindIcon
                size: 16
                color: row.current ? Theme.primary : Theme.muted
            }
            Loader {
                active: row.kind === "dm"
                sourceComponent: PersonAvatar { userId: row.otherUserId; size: 24; showPresence: true } // qmllint disable unqualified
            }
        }
        Label {
            id: name
            anchors { left: lead.right; leftMargin: 8; right: trailing.left; rightMargin: 8; verticalCenter: parent.verticalCenter }
            text: row.title
            font.weight: row.showUnread ? Font.Bold : Font.Normal
            color: row.current ? Theme.primary : Theme.text
        }
        Row {
            id: trailing
            anchors { right: parent.right; verticalCenter: parent.verticalCenter }
            spacing: 6
            Icon {
                visible: row.muted
                name: "bell-off"
                size: 14
                color: Theme.muted
                anchors.verticalCenter: parent.verticalCenter
            }
            Rectangle {
                visible: row.showUnread
                height: 18
                width: Math.max(18, count.implicitWidth + 10)
                radius: 9
                color: Theme.primary
                anchors.verticalCenter: parent.verticalCenter
                Accessible.role: Accessible.StaticText
                Accessible.name: String(row.unread)
                Text {
                    id: count
                    anchors.centerIn: parent
                    text: row.unread
                    color: Theme.primaryContrast
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.fontTiny
                    font.weight: Font.Bold
                }
            }
            Label {
                visible: !row.showUnread && text !== ""
                text: row.timeLabel
                muted: true
                font.pixelSize: Theme.fontSmall
                anchors.verticalCenter: parent.verticalCenter
            }
        }
    }
}
