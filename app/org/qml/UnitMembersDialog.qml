import QtQuick
import Korvi.Ui
import Korvi.Org

// "Añadir a {unit}": choose people who are not members yet (oneself included).
Modal {
    id: dlg
    required property StructureData structure
    property var unit: ({})
    property bool busy: false

    title: "Añadir a " + (unit.name || "")

    function openFor(u) {
        unit = u;
        picker.chosen = [];
        picker.search = "";
        open();
    }

    PeoplePicker {
        id: picker
        width: parent.width
        excludeSelf: false
        excludeIds: dlg.unit.id && dlg.structure.revision >= 0 ? dlg.structure.memberIds(dlg.unit.id) : []
    }

    footer: [
        Button { text: "Cancelar"; variant: "secondary"; onClicked: dlg.close() },
        Button {
            text: "Añadir"
            enabled: picker.chosen.length > 0
            busy: dlg.busy
            onClicked: {
                const ids = picker.chosen;
                dlg.busy = true;
                dlg.structure.addMembers(dlg.unit.id, ids).then(result => {
                    dlg.busy = false;
                    if (result.error) {
                        Dialogs.toast(result.error, "danger");
                        return;
                    }
                    Dialogs.toast(ids.length + " persona(s) añadida(s)");
                    dlg.close();
                });
            }
        }
    ]
}
