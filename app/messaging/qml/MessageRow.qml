import QtQuick
import QtQuick.Templates as T
import Korvi.Ui
import Korvi.Org
import Korvi.Messaging

// One message of the timeline: day divider, avatar and name line (unless compact), reply
// quote, body, attachments, reactions, retry and seen marker, and the pointer-over toolbar.
Item {
    id: row
    required property int index
    required property string messageId
    required property var message
    required property string senderId
    required property string senderName
    required property string body
    required property var mentions
    required property var attachments
    required property string timeLabel
    required property bool edited
    required property bool deleted
    required property bool pending
    required property bool failed
    required property bool compact
    required property string dayLabel
    required property string parentId
    required property string quoteName
    required property string quoteText
    required property var reactions
    required property string seenText
    required property bool canEdit
    required property bool canDelete

    property ConversationTimeline timeline
    property bool outlined: false
    // Delegates are reused for other messages: the edit state is the view's, keyed by message
    // id, so an edit box never reappears on another message.
    readonly property bool editing: ListView.view !== null && ListView.view.editingId !== "" // qmllint disable type
                                    && ListView.view.editingId === messageId
    property bool pickerOpen: false
    readonly property bool hovered: hover.hovered || pickerOpen
    signal quoteActivated(string parentId)
    signal editStarted(int index)

    function startEdit() {
        if (!ListView.view)
            return;
        ListView.view.editDraft = body;
        ListView.view.editingId = messageId; // the loader builds the box, which takes the focus
        editStarted(index);
    }
    function stopEdit() {
        if (ListView.view && ListView.view.editingId === messageId) // qmllint disable type
            ListView.view.editingId = "";
    }
    function saveEdit(text) {
        timeline.edit(messageId, text);
        stopEdit();
    }

    onMessageIdChanged: pickerOpen = false
    ListView.onPooled: pickerOpen = false

    width: ListView.view ? ListView.view.width : 600
    implicitHeight: column.implicitHeight

    Column {
        id: column
        width: parent.width

        Item {
            visible: row.dayLabel !== ""
            width: parent.width
            height: visible ? 40 : 0
            Rectangle { anchors { left: parent.left; right: parent.right; verticalCenter: parent.verticalCenter; leftMargin: 24; rightMargin: 24 } height: 1; color: Theme.border }
            Rectangle {
                anchors.centerIn: parent
                width: dayText.implicitWidth + 20
                height: 24
                radius: 12
                color: Theme.bg
                border.color: Theme.border
                Label { id: dayText; anchors.centerIn: parent; text: row.dayLabel; font.pixelSize: Theme.fontSmall; font.weight: Font.DemiBold; muted: true }
            }
        }

        Rectangle {
            id: card
            width: parent.width
            height: content.implicitHeight + (row.compact ? 4 : 12)
            color: row.outlined ? Theme.primarySoft : row.hovered ? Theme.surface2 : "transparent"
            border.color: row.outlined ? Theme.primary : "transparent"
            border.width: row.outlined ? 1 : 0
            opacity: row.pending ? 0.6 : 1
            HoverHandler { id: hover }

            PersonAvatar {
                visible: !row.compact && !row.deleted
                x: 24
                y: 8
                size: 36
                userId: row.senderId
            }
            Label {
                visible: row.compact && row.hovered && !row.deleted
                x: 24
                width: 36
                y: 4
                horizontalAlignment: Text.AlignHCenter
                text: row.timeLabel
                font.pixelSize: Theme.fontTiny
                muted: true
            }

            Column {
                id: content
                x: 72
                y: row.compact ? 2 : 6
                width: parent.width - x - 24
                spacing: 4

                Row {
                    visible: !row.compact && !row.deleted
                    spacing: 8
                    Label { text: row.senderName; font.weight: Font.DemiBold }
                    Label { text: row.timeLabel; muted: true; font.pixelSize: Theme.fontSmall; anchors.baseline: parent.children[0].baseline }
                }

                Label {
                    visible: row.deleted
                    text: "Mensaje eliminado"
                    font.italic: true
                    muted: true
                }

                Rectangle {
                    visible: !row.deleted && row.parentId !== ""
                    width: Math.min(content.width, quoteColumn.implicitWidth + 22)
                    height: quoteColumn.implicitHeight + 10
                    radius: Theme.radiusSmall
                    color: Theme.surface2
                    Accessible.role: Accessible.Button
                    Accessible.name: "Mensaje citado"
                    Rectangle { width: 3; height: parent.height; radius: 1.5; color: Theme.primary }
                    Column {
                        id: quoteColumn
                        x: 12
                        y: 5
                        width: content.width - 22
                        Label { text: row.quoteName; font.pixelSize: Theme.fontSmall; font.weight: Font.DemiBold; width: Math.min(implicitWidth, parent.width) }
                        Label { text: row.quoteText; font.pixelSize: Theme.fontSmall; muted: true; width: Math.min(implicitWidth, parent.width) }
                    }
                    TapHandler { onTapped: row.quoteActivated(row.parentId) }
                }

                Item {
                    visible: !row.deleted && !row.editing && (row.body !== "" || row.edited)
                    width: content.width
                    height: messageBody.implicitHeight
                    MessageBody {
                        id: messageBody
                        width: parent.width
                        body: row.body
                        mentions: row.mentions
                        edited: row.edited
                    }
                }

                Loader {
                    active: row.editing
                    // Closed, it takes no room in the column (no gap after saving).
                    visible: active
                    width: content.width
                    height: active && item ? (item as Item).implicitHeight : 0
                    sourceComponent: Column {
                        spacing: 6
                        TextArea {
                            id: editor
                            width: parent.width
                            label: "Editar mensaje"
                            minHeight: 62
                            // The draft lives in the view: scrolled away and back, the box keeps it.
                            Component.onCompleted: {
                                text = row.ListView.view ? row.ListView.view.editDraft : row.body; // qmllint disable unqualified
                                forceActiveFocus();
                                cursorPosition = length;
                            }
                            onTextChanged: if (row.ListView.view && row.editing) row.ListView.view.editDraft = text // qmllint disable unqualified
                            Keys.onPressed: event => {
                                if (event.key === Qt.Key_Escape) {
                                    row.stopEdit();
                                    event.accepted = true;
                                } else if ((event.key === Qt.Key_Return || event.key === Qt.Key_Enter) && !(event.modifiers & Qt.ShiftModifier)) {
                                    row.saveEdit(editor.text);
                                    event.accepted = true;
                                }
                            }
                        }
                        Row {
                            spacing: 8
                            Button { text: "Guardar"; size: "small"; onClicked: row.saveEdit(editor.text) } // qmllint disable unqualified
                            Button { text: "Cancelar"; size: "small"; variant: "secondary"; onClicked: row.stopEdit() } // qmllint disable unqualified
                        }
                    }
                }

                AttachmentView {
                    visible: !row.deleted && row.attachments && row.attachments.length > 0
                    width: content.width
                    attachments: row.attachments || []
                }

                Flow {
                    visible: !row.deleted && row.reactions.length > 0
                    width: content.width
                    spacing: 6
                    Repeater {
                        model: row.deleted ? [] : row.reactions
                        delegate: T.Button {
                            id: chip
                            required property var modelData
                            implicitWidth: chipText.implicitWidth + 16
                            implicitHeight: 26
                            hoverEnabled: true
                            Accessible.role: Accessible.Button
                            Accessible.name: modelData.emoji + " " + modelData.count
                            onClicked: row.timeline.toggleReaction(row.messageId, modelData.emoji) // qmllint disable unqualified
                            background: Rectangle {
                                radius: 13
                                color: chip.modelData.mine ? Theme.primarySoft : Theme.surface2
                                border.color: chip.modelData.mine ? Theme.primary : Theme.border
                            }
                            contentItem: Text {
                                id: chipText
                                text: chip.modelData.emoji + " " + chip.modelData.count
                                color: Theme.text
                                font: MessageContent.font(Theme.fontSmall)
                                horizontalAlignment: Text.AlignHCenter
                                verticalAlignment: Text.AlignVCenter
                            }
                            ToolTip { visible: chip.hovered; text: chip.modelData.names }
                        }
                    }
                }

                Link {
                    visible: row.failed
                    text: "No se envió. Reintentar"
                    danger: true
                    onClicked: row.timeline.retry(row.messageId)
                }

                Label {
                    visible: row.seenText !== ""
                    text: row.seenText
                    muted: true
                    font.pixelSize: Theme.fontSmall
                }
            }

            // Built only for the row under the pointer: a timeline holds thousands of rows.
            Loader {
                active: row.hovered && !row.pending && !row.editing && !row.deleted && !row.failed
                anchors { right: parent.right; rightMargin: 20; top: parent.top; topMargin: -14 }
                z: 2
                sourceComponent: toolbarComponent
            }
        }
    }

    Component {
        id: toolbarComponent
        Rectangle {
            width: tools.implicitWidth + 8
            height: 36
            radius: Theme.radiusControl
            color: Theme.surface
            border.color: Theme.border
            Row {
                id: tools
                anchors.centerIn: parent
                Repeater {
                    model: row.timeline ? row.timeline.quickReactions : [] // qmllint disable unqualified
                    delegate: EmojiButton {
                        required property string modelData
                        emoji: modelData
                        label: "Reaccionar " + modelData
                        onClicked: row.timeline.toggleReaction(row.messageId, modelData) // qmllint disable unqualified
                    }
                }
                IconButton {
                    id: more
                    iconName: "smile"
                    // No tooltip over the open picker; the name stays.
                    label: picker.visible ? "" : "Más reacciones"
                    Accessible.name: "Más reacciones"
                    boxSize: 32
                    onClicked: picker.toggle()
                    Popover {
                        id: picker
                        onVisibleChanged: row.pickerOpen = visible // qmllint disable unqualified
                        label: "Más reacciones"
                        align: "end"
                        Grid {
                            columns: 8
                            HoverHandler { onHoveredChanged: if (!hovered) picker.close() }
                            Repeater {
                                model: row.timeline ? row.timeline.pickerEmojis : [] // qmllint disable unqualified
                                delegate: EmojiButton {
                                    required property string modelData
                                    emoji: modelData
                                    label: "Reaccionar " + modelData
                                    onClicked: {
                                        picker.close(); // qmllint disable unqualified
                                        row.timeline.toggleReaction(row.messageId, modelData);
                                    }
                                }
                            }
                        }
                    }
                }
                IconButton { iconName: "reply"; label: "Responder"; boxSize: 32; onClicked: row.timeline.setReplyTarget(row.messageId) } // qmllint disable unqualified
                IconButton { iconName: "copy"; label: "Copiar texto"; boxSize: 32; visible: row.body !== ""; onClicked: row.timeline.copyText(row.messageId) } // qmllint disable unqualified
                IconButton { iconName: "pencil"; label: "Editar"; boxSize: 32; visible: row.canEdit; onClicked: row.startEdit() } // qmllint disable unqualified
                IconButton { iconName: "trash-2"; label: "Eliminar"; boxSize: 32; danger: true; visible: row.canDelete; onClicked: row.timeline.requestDelete(row.messageId) } // qmllint disable unqualified
            }
        }
    }
}
