import QtQuick
import QtQuick.Window
import Korvi.Ui
import Korvi.Router
import Korvi.Messaging

// The right pane of the Chat screen for /chat/<id>[?m=<message>]: header, timeline with older
// pages, typing line and composer, kept live by the timeline's channel.
Item {
    id: view
    property string conversationId
    property ConversationList list
    property Router router
    readonly property string jump: router && router.location !== "" ? router.queryValue("m") : ""
    readonly property var summary: list && list.rows ? list.summary(conversationId) : ({})
    property alias timeline: conv

    ConversationTimeline {
        id: conv
        conversationId: view.conversationId
        jumpTo: view.jump
        windowVisible: view.Window.window ? view.Window.window.visibility !== Window.Minimized
                                            && view.Window.window.visibility !== Window.Hidden : true
        onSent: timelineList.stick = true
        onMessagesChanged: Qt.callLater(timelineList.settle)
        onOpened: { timelineList.stick = true; Qt.callLater(timelineList.settle); }
        onOlderPrepended: count => timelineList.restoreAfterPrepend(count)
        onLeft: {
            if (view.list)
                view.list.reload();
            if (view.router)
                view.router.navigate("/chat");
        }
        onCallStarted: meetingId => { if (view.router) view.router.navigate("/reuniones/" + meetingId + "/sala"); }
        onReplyToChanged: if (conv.replyTo.id !== undefined) composer.focusInput()
    }
    Connections {
        target: view.Window.window
        function onActiveChanged() {
            if (view.Window.window.active)
                conv.windowActivated();
        }
    }

    EmptyState {
        anchors.fill: parent
        visible: conv.notFound
        iconName: "message-circle"
        title: "Conversación no disponible"
        text: "No existe o no tienes acceso."
        actionText: "Volver"
        onAction: if (view.router) view.router.navigate("/chat")
    }

    Spinner {
        anchors.centerIn: parent
        visible: !conv.notFound && conv.conversation.id === undefined
        Accessible.name: "Cargando"
    }

    Item {
        id: loaded
        anchors.fill: parent
        visible: !conv.notFound && conv.conversation.id !== undefined

        ConversationHeader {
            id: header
            anchors { left: parent.left; right: parent.right; top: parent.top }
            timeline: conv
            muted: view.summary.muted === true
            onMembersRequested: membersDialog.open()
            onSettingsRequested: settings.open()
        }

        ListView {
            id: timelineList
            property bool stick: true
            property int anchorIndex: -1
            property real anchorOffset: 0

            // Jump target first, else the end while stuck to the bottom.
            function settle() {
                const target = conv.jumpTargetId !== "" ? conv.indexOf(conv.jumpTargetId) : -1;
                if (target >= 0) {
                    positionViewAtIndex(target, ListView.Center);
                    outline.start(conv.jumpTargetId);
                } else if (stick && count > 0) {
                    positionViewAtEnd();
                }
            }
            function rememberAnchor() {
                let index = indexAt(10, contentY + 1);
                if (index < 0 && headerItem !== null) // the history header or the spinner is on top
                    index = indexAt(10, headerItem.y + headerItem.height + 1);
                let offset = 0;
                if (index >= 0) {
                    const item = itemAtIndex(index);
                    if (item !== null)
                        offset = item.y - contentY;
                }
                anchorIndex = index;
                anchorOffset = offset;
            }
            // The previously first message stays where it was.
            function restoreAfterPrepend(prepended) {
                if (prepended <= 0 || anchorIndex < 0)
                    return;
                positionViewAtIndex(anchorIndex + prepended, ListView.Beginning);
                contentY -= anchorOffset;
            }

            anchors { left: parent.left; right: parent.right; top: header.bottom; bottom: typingLine.top }
            clip: true
            model: conv
            visible: !conv.loading
            boundsBehavior: Flickable.StopAtBounds
            reuseItems: true
            cacheBuffer: 800
            ScrollBar.vertical: ScrollBar {}
            Accessible.role: Accessible.List
            Accessible.name: "Mensajes"
            onContentYChanged: {
                if (conv.loading || count === 0)
                    return;
                stick = contentHeight - (contentY - originY) - height < 80;
                if (contentY - originY < 60 && conv.hasOlder && !conv.loadingOlder) {
                    rememberAnchor();
                    conv.loadOlder();
                }
            }
            onHeightChanged: if (stick) Qt.callLater(settle)

            header: Column {
                width: timelineList.width
                topPadding: 16
                bottomPadding: 8
                Spinner { visible: conv.loadingOlder; size: 18; anchors.horizontalCenter: parent.horizontalCenter }
                Column {
                    visible: !conv.hasOlder && !conv.loading
                    x: 24
                    width: parent.width - 48
                    spacing: 4
                    Label {
                        text: conv.historyTitle
                        width: parent.width
                        font.pixelSize: Theme.fontHeading
                        font.weight: Font.Bold
                        Accessible.role: Accessible.Heading
                    }
                    Label { text: conv.historyLine; muted: true; width: parent.width }
                    Label {
                        visible: conv.count === 0
                        topPadding: 12
                        text: "Escribe el primer mensaje."
                        muted: true
                    }
                }
            }
            footer: Item { width: 1; height: 8 }
            delegate: MessageRow {
                timeline: conv
                outlined: outline.messageId !== "" && outline.messageId === messageId
                onQuoteActivated: parentId => {
                    const i = conv.indexOf(parentId);
                    if (i >= 0)
                        timelineList.scrollSmoothly(i);
                }
            }

            NumberAnimation { id: smooth; target: timelineList; property: "contentY"; duration: 250; easing.type: Easing.OutCubic }
            function scrollSmoothly(i) {
                const from = contentY;
                positionViewAtIndex(i, ListView.Center);
                const to = contentY;
                contentY = from;
                smooth.from = from;
                smooth.to = to;
                smooth.restart();
            }
        }

        Spinner { anchors.centerIn: timelineList; visible: conv.loading }

        Timer {
            id: outline
            property string messageId
            function start(id) { messageId = id; restart(); }
            interval: 2500
            onTriggered: messageId = ""
        }

        Label {
            id: typingLine
            anchors { left: parent.left; leftMargin: 24; right: parent.right; bottom: composer.top }
            height: 20
            text: conv.typingText
            muted: true
            font.pixelSize: Theme.fontSmall
        }

        MessageComposer {
            id: composer
            anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
            conversationId: view.conversationId
            members: conv.members
            kind: conv.kind
            placeholder: conv.placeholder
            replyTo: conv.replyTo.id !== undefined ? conv.replyTo : null
            enabled: !conv.loading
            onSubmitted: message => conv.send(message)
            onTyping: conv.typed()
            onReplyCancelled: conv.clearReply()
            onEditLastRequested: {
                const i = conv.indexOf(conv.lastEditableId());
                if (i < 0)
                    return;
                timelineList.positionViewAtIndex(i, ListView.Contain);
                const item = timelineList.itemAtIndex(i);
                if (item)
                    item.startEdit();
            }
        }
    }

    MembersDialog {
        id: membersDialog
        conversation: view.summary.id !== undefined ? view.summary : conv.conversation
        members: conv.members
        canModerate: conv.canModerate
        onMembersEdited: conv.membersEdited()
    }
    ConversationSettings {
        id: settings
        conversation: view.summary.id !== undefined ? view.summary : conv.conversation
        onArchived: if (view.router) view.router.navigate("/chat")
    }
}
