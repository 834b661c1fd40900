pragma ComponentBehavior: Bound
import QtQuick
import Korvi.Ui
import Korvi.Messaging

// A titled section of the conversation list with an optional action at the right, its rows,
// or "Nada por aquí todavía." when it has none.
Column {
    id: section
    property string title
    property string actionText
    property var rows // ConversationRowsModel
    property string currentId
    signal action
    signal activated(string conversationId)

    spacing: 2
    Accessible.role: Accessible.List
    Accessible.name: title

    Item {
        width: parent.width
        height: 30
        Label {
            anchors { left: parent.left; leftMargin: 10; verticalCenter: parent.verticalCenter }
            text: section.title
            muted: true
            font.pixelSize: Theme.fontSmall
            font.weight: Font.DemiBold
        }
        Link {
            visible: section.actionText !== ""
            anchors { right: parent.right; rightMargin: 10; verticalCenter: parent.verticalCenter }
            text: section.actionText
            pixelSize: Theme.fontSmall
            onClicked: section.action()
        }
    }
    ListView {
        width: parent.width
        height: contentHeight
        interactive: false
        model: section.rows
        delegate: ConversationRow {
            current: conversationId === section.currentId
            onClicked: section.activated(conversationId)
        }
    }
    Label {
        visible: section.rows && section.rows.count === 0
        leftPadding: 10
        topPadding: 2
        bottomPadding: 6
        text: "Nada por aquí todavía."
        muted: true
        font.pixelSize: Theme.fontCaption
    }
}
