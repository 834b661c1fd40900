import QtQuick
import Korvi.Ui
import Korvi.Files

// "Nueva carpeta" or "Renombrar": one name field; success closes and reloads.
Modal {
    id: dlg
    required property FileBrowserModel model
    property string mode: "create" // create, folder, file
    property string targetId
    property int pending: 0
    readonly property alias field: nameField
    readonly property bool ready: nameField.text.trim() !== "" && pending === 0
    preferredWidth: 420
    title: mode === "create" ? "Nueva carpeta" : "Renombrar"

    function openCreate() {
        mode = "create"; targetId = ""; nameField.text = ""; pending = 0; open();
    }
    function openRename(record, isFolder) {
        mode = isFolder ? "folder" : "file"; targetId = record.id; nameField.text = record.name;
        pending = 0; open();
    }
    function submit() {
        if (!ready)
            return;
        const name = nameField.text;
        pending = mode === "create" ? model.createFolder(name)
                : mode === "folder" ? model.renameFolder(targetId, name)
                : model.renameFile(targetId, name);
    }

    Connections {
        target: dlg.model
        function onFinished(ticket, ok) {
            if (ticket !== dlg.pending)
                return;
            dlg.pending = 0;
            if (ok)
                dlg.close();
        }
    }

    Field {
        label: "Nombre"
        width: parent ? parent.width : 380
        TextInput {
            id: nameField
            label: "Nombre"
            autofocus: true
            maximumLength: dlg.mode === "file" ? 200 : 120
            onAccepted: dlg.submit()
        }
    }

    footer: [
        Button { text: "Cancelar"; variant: "secondary"; onClicked: dlg.close() },
        Button {
            text: dlg.mode === "create" ? "Crear" : "Guardar"
            enabled: dlg.ready
            busy: dlg.pending !== 0
            onClicked: dlg.submit()
        }
    ]
}
