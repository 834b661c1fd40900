import QtQuick
import Korvi.Ui
import Korvi.Org
import Korvi.Messaging

// "Nuevo mensaje": one person opens the direct conversation, several create a group.
Modal {
    id: dlg
    signal conversationOpened(string conversationId)
    readonly property var chosen: picker.chosen
    property string error: ""
    property bool busy: false
    readonly property bool group: chosen.length > 1
    readonly property bool allowed: chosen.length > 0 && (!group || ChatActions.roleKey() !== "guest")

    title: "Nuevo mensaje"
    onAboutToShow: {
        picker.chosen = [];
        picker.search = "";
        groupName.text = "";
        error = "";
    }

    function submit() {
        if (!allowed)
            return;
        busy = true;
        const task = group ? ChatActions.createGroup(groupName.text, chosen) : ChatActions.openDirect(chosen[0]);
        task.then(result => {
            dlg.busy = false;
            if (result.error) {
                dlg.error = result.error;
                return;
            }
            dlg.returnFocusTo = null; // the conversation it opens takes the focus
            dlg.close();
            dlg.conversationOpened(result.id);
        });
    }

    PeoplePicker { id: picker; width: parent.width }
    Field {
        width: parent.width
        visible: dlg.group
        label: "Nombre del grupo (opcional)"
        TextInput { id: groupName; maximumLength: 80 }
    }
    Alert { width: parent.width; text: dlg.error }

    footer: [
        Button { text: "Cancelar"; variant: "secondary"; onClicked: dlg.close() },
        Button {
            text: dlg.group ? "Crear grupo" : "Abrir conversación"
            Accessible.name: text
            enabled: dlg.allowed
            busy: dlg.busy
            onClicked: dlg.submit()
        }
    ]
}
