pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Templates as T
import Korvi.Ui
import Korvi.Files
import Korvi.Messaging

// The input box of a conversation: per-conversation draft, mention suggestions, attachments
// (chooser, drop, paste), upload before send. `submitted(message)` hands over, once every file
// is stored:
//   { body: trimmed text (empty with only attachments),
//     mentions: [user ids of people picked and still named in the body],
//     attachments: [{ file_id, name, size, mime, path }] }  -- stored as-is in messages.attachments
Item {
    id: composer
    property string conversationId
    property var members: []
    property var replyTo: null
    property string kind: ""
    property string placeholder: ""
    // Company of the conversation; empty: the account's current company.
    property string orgId: ""
    signal submitted(var message)
    signal typing()
    signal replyCancelled()
    signal editLastRequested()
    function focusInput() { input.forceActiveFocus(); }

    readonly property ComposerState stateObject: composerState
    readonly property alias uploading: composerState.uploading
    property bool applying: false
    // The upload run of the conversation on screen; runs of earlier ones finish on their own.
    property Uploader job: null
    property bool dragOver: false

    implicitHeight: column.implicitHeight + 16

    function setText(text, caret) {
        applying = true;
        input.text = text;
        input.cursorPosition = caret === undefined ? text.length : caret;
        applying = false;
    }
    function openConversation() {
        // An upload under way still becomes its message, in its own conversation.
        job = null;
        composerState.uploading = false;
        composerState.conversationId = conversationId;
        setText(composerState.draft());
        input.forceActiveFocus();
    }
    function toastIf(text) {
        if (text !== "")
            Dialogs.toast(text, "danger");
    }
    function pickSuggestion(index) {
        const r = composerState.pick(index, input.text, input.cursorPosition);
        setText(r.text, r.caret);
    }
    function send() {
        if (!composerState.canSend(input.text))
            return;
        const body = input.text.trim();
        if (composerState.files.length > 0) {
            const run = uploadRun.createObject(composer, {
                conversation: conversationId,
                draft: input.text,
                body: body,
                mentions: composerState.mentionsFor(body),
                parentId: replyTo && replyTo.id ? replyTo.id : ""
            });
            // Set first: a run can end before start() returns.
            job = run;
            composerState.uploading = true;
            if (!run.start(composerState.uploadList(), { conversation: conversationId }, false)) {
                job = null;
                composerState.uploading = false;
                run.destroy();
            }
            return;
        }
        finish(body, []);
    }
    function runFinished(run, descriptors, complete) {
        if (run === job) {
            job = null;
            composerState.uploading = false;
            if (complete)
                finish(run.body, descriptors);
        } else if (complete) {
            // The user moved on meanwhile: the message goes to the conversation it was written in.
            // Taken now: the run is gone when the answer comes.
            const conversation = run.conversation;
            const draft = run.draft;
            ChatActions.sendMessage(conversation, run.body, run.mentions, descriptors, run.parentId).then(result => {
                if (result.error) {
                    Dialogs.toast(result.error, "danger");
                    cleaner.discard(descriptors);
                } else {
                    composerState.forgetDraft(conversation, draft);
                }
            });
        } else {
            // Its files are gone from the composer, so no later send would use what was stored:
            // say so and take it back. The text stays in that conversation's draft.
            Dialogs.toast("No se envió el mensaje con archivos de otra conversación. "
                          + (run.failure !== "" ? run.failure + " " : "")
                          + "El texto sigue en su borrador.", "danger");
            cleaner.discard(descriptors);
        }
        run.destroy();
    }
    function finish(body, attachments) {
        const mentions = composerState.mentionsFor(body);
        setText("");
        composerState.clearAfterSend();
        composer.submitted({ body: body, mentions: mentions, attachments: attachments });
    }

    Component.onCompleted: openConversation()
    onConversationIdChanged: openConversation()
    onReplyToChanged: if (replyTo) input.forceActiveFocus()

    ComposerState {
        id: composerState
        kind: composer.kind
        members: composer.members || []
    }

    Component {
        id: uploadRun
        Uploader {
            id: run
            property string conversation
            // The box's text as sent: the draft goes after the send only if it is still this.
            property string draft
            property string body
            property var mentions: []
            property string parentId
            property string failure
            orgId: composer.orgId
            // Closed mid-send: nothing will use what the run stored.
            discardAbandoned: true
            onFileFailed: (index, message, code) => {
                run.failure = message;
                if (run === composer.job)
                    composer.toastIf(message);
            }
            onFinished: (descriptors, complete) => composer.runFinished(run, descriptors, complete)
        }
    }

    // Removes files of messages that were never sent; lives as long as the composer.
    Uploader {
        id: cleaner
        orgId: composer.orgId
    }

    FileChooser {
        id: chooser
        onChosen: urls => composer.toastIf(composerState.addUrls(urls))
    }

    DropArea {
        id: drop
        anchors.fill: parent
        onEntered: drag => {
            drag.accepted = drag.hasUrls;
            composer.dragOver = drag.hasUrls;
        }
        onExited: composer.dragOver = false
        onDropped: drop => {
            composer.dragOver = false;
            if (drop.hasUrls) {
                composer.toastIf(composerState.addUrls(drop.urls));
                drop.accept();
            }
        }
    }

    Column {
        id: column
        anchors { left: parent.left; right: parent.right; bottom: parent.bottom; margins: 8 }
        spacing: 6

        ComposerReplyBanner {
            width: parent.width
            visible: composer.replyTo !== null && composer.replyTo !== undefined
            message: composer.replyTo
            onCancel: composer.replyCancelled()
        }

        Flow {
            width: parent.width
            spacing: 6
            visible: composerState.files.length > 0
            Repeater {
                model: composerState.files
                ComposerFileChip {
                    required property var modelData
                    required property int index
                    name: modelData.name
                    sizeLabel: modelData.sizeLabel
                    stored: composer.job !== null && index < composer.job.done
                    removable: !composerState.uploading
                    onRemove: composerState.removeFile(index)
                }
            }
        }

        Rectangle {
            id: box
            width: parent.width
            height: Math.min(220, Math.max(36, input.implicitHeight)) + 8
            radius: Theme.radiusControl
            color: Theme.surface
            border.width: composer.dragOver ? 2 : 1
            border.color: composer.dragOver || input.activeFocus ? Theme.primary : Theme.border

            IconButton {
                id: attach
                anchors { left: parent.left; leftMargin: 4; bottom: parent.bottom; bottomMargin: 4 }
                iconName: "paperclip"
                label: "Adjuntar archivo"
                enabled: !composerState.uploading
                onClicked: chooser.open()
            }

            Flickable {
                id: flick
                anchors { left: attach.right; right: sendButton.left; top: parent.top; bottom: parent.bottom; margins: 4 }
                contentWidth: width
                contentHeight: input.implicitHeight
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                interactive: contentHeight > height

                T.TextArea.flickable: T.TextArea {
                    id: input
                    padding: 8
                    implicitHeight: contentHeight + topPadding + bottomPadding
                    wrapMode: T.TextArea.Wrap
                    selectByMouse: true
                    readOnly: composerState.uploading
                    color: Theme.text
                    placeholderText: composer.placeholder
                    placeholderTextColor: Theme.muted
                    selectionColor: Theme.primarySoft
                    selectedTextColor: Theme.text
                    font: MessageContent.font(Theme.fontBody)
                    background: null
                    // The template draws no placeholder of its own.
                    Text {
                        x: input.leftPadding
                        y: input.topPadding
                        width: input.width - input.leftPadding - input.rightPadding
                        visible: input.text === "" && input.preeditText === ""
                        text: input.placeholderText
                        color: input.placeholderTextColor
                        font: input.font
                        elide: Text.ElideRight
                        textFormat: Text.PlainText
                    }
                    Accessible.role: Accessible.EditableText
                    Accessible.multiLine: true
                    Accessible.name: "Mensaje"

                    onTextChanged: {
                        if (text.length > 8000) {
                            // The box accepts no more than 8000 characters.
                            const caret = cursorPosition;
                            remove(8000, text.length);
                            cursorPosition = Math.min(caret, 8000);
                            return;
                        }
                        if (composer.applying)
                            return;
                        if (composerState.textEdited(text, cursorPosition))
                            composer.typing();
                    }
                    onCursorPositionChanged: if (!composer.applying) composerState.caretMoved(text, cursorPosition)

                    Keys.onPressed: event => {
                        const enter = event.key === Qt.Key_Return || event.key === Qt.Key_Enter;
                        if (composerState.suggesting) {
                            if (event.key === Qt.Key_Down || event.key === Qt.Key_Up) {
                                composerState.moveHighlight(event.key === Qt.Key_Down ? 1 : -1);
                                event.accepted = true;
                                return;
                            }
                            if (enter || event.key === Qt.Key_Tab) {
                                composer.pickSuggestion(-1);
                                event.accepted = true;
                                return;
                            }
                            if (event.key === Qt.Key_Escape) {
                                composerState.closeSuggestions();
                                event.accepted = true;
                                return;
                            }
                        }
                        if (enter && (event.modifiers & Qt.ShiftModifier)) {
                            // A plain newline, not the editor's soft line separator.
                            if (!readOnly)
                                insert(cursorPosition, "\n");
                            event.accepted = true;
                        } else if (enter && !inputMethodComposing) {
                            composer.send();
                            event.accepted = true;
                        } else if (event.key === Qt.Key_Escape && composer.replyTo) {
                            composer.replyCancelled();
                            event.accepted = true;
                        } else if (event.key === Qt.Key_Up && text.length === 0) {
                            composer.editLastRequested();
                            event.accepted = true;
                        } else if (event.matches(StandardKey.Paste)) {
                            const r = composerState.pasteClipboard();
                            if (r.handled) {
                                composer.toastIf(r.toast);
                                event.accepted = true;
                            }
                        }
                    }
                }
            }

            IconButton {
                id: sendButton
                anchors { right: parent.right; rightMargin: 4; bottom: parent.bottom; bottomMargin: 4 }
                iconName: "send"
                label: "Enviar"
                opacity: composerState.uploading ? 0 : (enabled ? 1 : 0.45)
                enabled: (input.text.trim().length > 0 || composerState.files.length > 0) && !composerState.uploading
                onClicked: composer.send()
            }
            Spinner {
                anchors.centerIn: sendButton
                size: 20
                visible: composerState.uploading
            }
        }
    }

    ComposerSuggestions {
        anchors { left: parent.left; leftMargin: 8; bottom: column.bottom; bottomMargin: box.height + 4 }
        width: Math.min(320, parent.width - 16)
        visible: composerState.suggesting
        people: composerState.suggestions
        highlighted: composerState.highlighted
        onPicked: index => composer.pickSuggestion(index)
    }
}
