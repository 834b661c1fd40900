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
        onMessagesChanged: Qt.callLater(timelineList.settle) // qmllint disable type
        onOpened: {
            timelineList.holdTarget = false;
            timelineList.stick = true;
            Qt.callLater(timelineList.settle); // qmllint disable type
            composer.focusInput(); // also after a dialog that opened this conversation closes
        }
        onOlderArriving: timelineList.makeWayAbove()
        onOlderPrepended: count => timelineList.restoreAfterPrepend(count)
        onLeft: {
            if (view.list)
                view.list.reload();
            if (view.router)
                view.router.navigate("/chat");
        }
        onCallStarted: meetingId => { if (view.router) view.router.navigate("/reuniones/" + meetingId + "/sala"); }
        onReplyToChanged: if (conv.replyTo.id !== "") composer.focusInput()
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
        visible: !conv.notFound && conv.conversation.id === ""
        Accessible.name: "Cargando"
    }

    Item {
        id: loaded
        anchors.fill: parent
        visible: !conv.notFound && conv.conversation.id !== ""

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
            // The message whose top stays put while an older page goes in front of it.
            property string anchorId: ""
            property real anchorOffset: 0
            // The row being edited and its text, by message id: delegates are reused.
            property string editingId: ""
            property string editDraft: ""

            // Jump target first, else the end while stuck to the bottom.
            function settle() {
                const target = conv.jumpTargetId !== "" ? conv.indexOf(conv.jumpTargetId) : -1;
                if (target >= 0) {
                    positionViewAtIndex(target, ListView.Center);
                    holdTarget = true;
                    outline.start(conv.jumpTargetId);
                } else if (stick && count > 0) {
                    positionViewAtEnd();
                }
            }
            function toEnd() {
                if (stick && conv.jumpTargetId === "" && count > 0)
                    positionViewAtEnd();
            }
            // Taken from the laid-out rows, by id: the index moves with the prepend, and
            // positions estimated before the view has filled are not where the rows end up.
            function rememberAnchor() {
                forceLayout();
                let index = indexAt(10, contentY + 1);
                if (index < 0 && headerItem !== null) // the history header or the spinner is on top
                    index = indexAt(10, headerItem.y + headerItem.height + 1);
                const item = index >= 0 ? itemAtIndex(index) : null;
                const row = item as MessageRow;
                anchorId = row !== null ? row.messageId : "";
                anchorOffset = item !== null ? item.y - contentY : 0;
            }
            // Rows inserted above the first row in view are laid out by the list without moving
            // anything shown; inserted in front of a row that is in view, they would push every
            // row down and build a screenful of delegates only to be scrolled away at once. So
            // the first row is put just out of view before the insert (no frame is drawn in
            // between) and the anchor, taken again now, brings the view back.
            function makeWayAbove() {
                rememberAnchor();
                const first = itemAtIndex(0);
                if (anchorId === "" || first === null || first.y + first.height <= contentY)
                    return;
                restoring = true;
                contentY = first.y + first.height;
                restoring = false;
            }
            // The message first in view when the page went in stays exactly where it was.
            function restoreAfterPrepend(prepended) {
                const index = prepended > 0 && anchorId !== "" ? conv.indexOf(anchorId) : -1;
                if (index < 0)
                    return;
                restoring = true;
                forceLayout();
                let item = itemAtIndex(index);
                if (item === null) {
                    positionViewAtIndex(index, ListView.Beginning);
                    item = itemAtIndex(index);
                }
                if (item !== null)
                    contentY = item.y - anchorOffset;
                restoring = false;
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
            property bool restoring: false
            // The top of a long list is an estimate until its first rows are laid out: the first
            // loaded row coming into reach counts as reaching it too. The older page is asked
            // for a screen ahead, so that scrolling up seldom meets the end of what is loaded.
            function checkTop() {
                if (restoring || conv.loading || count === 0 || !conv.hasOlder || conv.loadingOlder)
                    return;
                const first = itemAtIndex(0);
                if (contentY - originY < height || (first !== null && first.y - contentY > -height)) {
                    rememberAnchor();
                    conv.loadOlder();
                }
            }
            onContentYChanged: {
                if (conv.loading || count === 0)
                    return;
                // The view's own moves around an older page say nothing about where the user is.
                if (!restoring)
                    stick = contentHeight - (contentY - originY) - height < 80;
                checkTop();
            }
            // Laying out rows corrects the estimated top: that can bring it within reach too.
            onOriginYChanged: if (!conv.loading && count > 0) checkTop()
            onHeightChanged: if (stick) Qt.callLater(settle) // qmllint disable type
            // Rows grow after they are laid out (images, reactions, the seen line, the edit
            // box): at the bottom the view follows them.
            onContentHeightChanged: {
                if (conv.loading)
                    return;
                if (holdTarget)
                    Qt.callLater(recentre); // qmllint disable type
                else if (stick)
                    Qt.callLater(toEnd);
            }
            // While the jump target is outlined and the user has not moved, rows laid out
            // around it (their heights were estimates) do not push it off the centre.
            property bool holdTarget: false
            function recentre() {
                const target = holdTarget ? conv.indexOf(conv.jumpTargetId) : -1;
                if (target >= 0)
                    positionViewAtIndex(target, ListView.Center);
            }
            onMovementStarted: holdTarget = false

            header: Column {
                width: timelineList.width // qmllint disable unqualified
                topPadding: 16
                bottomPadding: 8
                Spinner { visible: conv.loadingOlder; size: 18; anchors.horizontalCenter: parent.horizontalCenter } // qmllint disable unqualified
                Column {
                    visible: !conv.hasOlder && !conv.loading // qmllint disable unqualified
                    x: 24
                    width: parent.width - 48
                    spacing: 4
                    Label {
                        text: conv.historyTitle // qmllint disable unqualified
                        width: parent.width
                        font.pixelSize: Theme.fontHeading
                        font.weight: Font.Bold
                        Accessible.role: Accessible.Heading
                    }
                    Label { text: conv.historyLine; muted: true; width: parent.width } // qmllint disable unqualified
                    Label {
                        visible: conv.count === 0 // qmllint disable unqualified
                        topPadding: 12
                        text: "Escribe el primer mensaje."
                        muted: true
                    }
                }
            }
            footer: Item { width: 1; height: 8 }
            delegate: MessageRow {
                timeline: conv // qmllint disable unqualified
                outlined: outline.messageId !== "" && outline.messageId === messageId // qmllint disable unqualified
                onEditStarted: index => Qt.callLater(() => timelineList.positionViewAtIndex(index, ListView.Contain))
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
            onTriggered: {
                messageId = "";
                timelineList.holdTarget = false;
            }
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
            replyTo: conv.replyTo.id !== "" ? conv.replyTo : null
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
        conversation: view.summary.id ? view.summary : conv.conversation
        members: conv.members
        canModerate: conv.canModerate
        onMembersEdited: conv.membersEdited()
    }
    ConversationSettings {
        id: settings
        conversation: view.summary.id ? view.summary : conv.conversation
        onSaved: {
            conv.refresh();
            if (view.list)
                view.list.reload();
        }
        onArchived: {
            if (view.list)
                view.list.reload();
            if (view.router)
                view.router.navigate("/chat");
        }
    }
}
