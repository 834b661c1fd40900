import QtQuick
import Korvi.Ui
import Korvi.Org
import Korvi.Messaging

// The composer at the bottom of a pane, above it a message's body and attachments, as the
// conversation view places them.
Item {
    id: root
    width: 900
    height: 640
    property alias composer: composer
    property string body
    property var mentions: []
    property var attachments: []
    property string conversationId
    property var members: []

    PeopleRoster { id: roster }
    Rectangle { anchors.fill: parent; color: Theme.bg }

    Column {
        anchors { left: parent.left; right: parent.right; top: parent.top; margins: 24 }
        spacing: 10
        MessageBody { width: 520; body: root.body; mentions: root.mentions }
        AttachmentView { width: 760; attachments: root.attachments }
    }

    MessageComposer {
        id: composer
        anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
        conversationId: root.conversationId
        members: root.members
        kind: "private"
        placeholder: "Mensaje para #proyecto"
    }
    DialogHost {}
}
