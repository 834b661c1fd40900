import QtQuick
import QtQuick.Controls.Basic as T
import Korvi.Ui

// Minimal composer: plain text, Enter sends. The full composer replaces this file.
Item {
    id: composer
    property string conversationId
    property var members: []
    property var replyTo: null
    property bool enabled: true
    signal submitted(var message)
    signal typing()
    signal replyCancelled()
    signal editLastRequested()
    function focusInput() { input.forceActiveFocus(); }
    implicitHeight: 56

    T.TextArea {
        id: input
        anchors { fill: parent; margins: 8 }
        enabled: composer.enabled
        placeholderText: "Escribe un mensaje"
        Accessible.name: "Mensaje"
        onTextChanged: if (text.length > 0) composer.typing()
        Keys.onReturnPressed: event => {
            if (event.modifiers & Qt.ShiftModifier) { event.accepted = false; return; }
            const body = text.trim();
            if (body.length === 0) return;
            composer.submitted({ body: body, mentions: [], attachments: [] });
            text = "";
        }
    }
}
