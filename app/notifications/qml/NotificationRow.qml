import QtQuick
import QtQuick.Templates as T
import Korvi.Ui

// One item of the bell's panel: tinted with an accent dot while unread; the remove button shows
// while the pointer is over it.
T.ItemDelegate {
    id: row
    required property string notificationId
    required property string title
    required property string body
    required property bool unread
    required property var createdAt
    required property string route
    signal activated()
    signal removeRequested()

    implicitHeight: content.implicitHeight + topPadding + bottomPadding
    padding: 12
    leftPadding: 16
    rightPadding: 16 + remove.width
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus
    onClicked: activated()
    Keys.onPressed: event => {
        if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter) {
            row.activated();
            event.accepted = true;
        }
    }

    Accessible.role: Accessible.ListItem
    Accessible.name: title

    background: Rectangle {
        color: row.hovered ? Theme.surface2 : (row.unread ? Theme.primarySoft : "transparent")
    }

    contentItem: Column {
        id: content
        spacing: 3
        Row {
            width: parent.width
            spacing: 8
            Rectangle {
                visible: row.unread
                width: 8
                height: 8
                radius: 4
                color: Theme.primary
                anchors.verticalCenter: parent.verticalCenter
            }
            Text {
                width: parent.width - (row.unread ? 16 : 0)
                text: row.title
                elide: Text.ElideRight
                maximumLineCount: 1
                color: Theme.text
                font.family: Theme.fontFamily
                font.pixelSize: Theme.fontBody
                font.weight: Font.DemiBold
            }
        }
        Text {
            visible: row.body !== ""
            width: parent.width
            text: row.body
            wrapMode: Text.Wrap
            elide: Text.ElideRight
            maximumLineCount: 2
            color: Theme.muted
            font.family: Theme.fontFamily
            font.pixelSize: Theme.fontCaption
        }
        Text {
            text: Format.relativeTime(row.createdAt)
            color: Theme.muted
            font.family: Theme.fontFamily
            font.pixelSize: Theme.fontSmall
        }
    }

    IconButton {
        id: remove
        iconName: "x"
        label: "Eliminar notificación"
        visible: row.hovered || row.activeFocus || activeFocus
        boxSize: Theme.controlSmall
        anchors { right: parent.right; rightMargin: 8; verticalCenter: parent.verticalCenter }
        onClicked: row.removeRequested()
    }
}
