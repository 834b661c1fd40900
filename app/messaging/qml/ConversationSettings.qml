import QtQuick
import Korvi.Ui
import Korvi.Messaging

// "Ajustes de la conversación": name and topic, and archiving. `conversation` needs id,
// kind, name and topic.
Modal {
    id: dlg
    property var conversation: ({})
    signal saved()
    signal archived()
    property bool busy: false

    title: "Ajustes de la conversación"
    // The list refetches on every message of the company: refilling then would undo typing.
    property string filledId: ""
    onAboutToShow: fill()
    onConversationChanged: if ((conversation.id || "") !== filledId) fill()

    function fill() {
        filledId = conversation.id || "";
        nameField.text = conversation.name || "";
        topicField.text = conversation.topic || "";
    }

    function save() {
        busy = true;
        ChatActions.saveSettings(conversation.id, conversation.kind, nameField.text, topicField.text).then(result => {
            dlg.busy = false;
            if (result.error) {
                Dialogs.toast(result.error, "danger");
                return;
            }
            Dialogs.toast("Cambios guardados");
            ChatEvents.raiseConvs();
            dlg.saved();
            dlg.close();
        });
    }

    function archive() {
        Dialogs.confirm("Archivar conversación", "Dejará de aparecer en la lista. El historial se conserva.", "Archivar", true).then(ok => {
            if (!ok)
                return;
            ChatActions.archive(dlg.conversation.id).then(result => {
                if (result.error) {
                    Dialogs.toast(result.error, "danger");
                    return;
                }
                ChatEvents.raiseConvs();
                dlg.archived();
                dlg.close();
            });
        });
    }

    Field {
        width: parent.width
        label: "Nombre"
        TextInput { id: nameField; maximumLength: 80; autofocus: true }
    }
    Field {
        width: parent.width
        label: "Tema"
        TextInput { id: topicField; maximumLength: 250 }
    }

    footer: [
        Button { id: archiveButton; text: "Archivar"; variant: "ghostDanger"; onClicked: dlg.archive() },
        // Pushes "Archivar" to the left edge of the footer.
        Item { width: Math.max(0, dlg.width - 48 - archiveButton.width - cancelButton.width - saveButton.width - 30); height: 1 },
        Button { id: cancelButton; text: "Cancelar"; variant: "secondary"; onClicked: dlg.close() },
        Button { id: saveButton; text: "Guardar"; busy: dlg.busy; onClicked: dlg.save() }
    ]
}
