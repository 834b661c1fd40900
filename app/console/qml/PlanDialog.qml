import QtQuick
import Korvi.Ui
import Korvi.Console

// Edits a plan's name and its maximum of active people (blank: unlimited).
Modal {
    id: dialog
    property PlanCatalogue catalogue
    property string planId
    property bool busy: false
    title: "Editar plan"

    function openFor(id, name, max) {
        planId = id;
        nameInput.text = name;
        maxInput.text = max;
        open();
    }

    Field {
        width: parent.width
        label: "Nombre"
        TextInput { id: nameInput; autofocus: true }
    }
    Field {
        width: parent.width
        label: "Máximo de personas activas"
        hint: "Vacío = ilimitado"
        TextInput {
            id: maxInput
            inputMethodHints: Qt.ImhDigitsOnly
            validator: IntValidator {}
            Keys.onUpPressed: text = String(Math.max(1, (parseInt(text) || 0) + 1))
            Keys.onDownPressed: text = String(Math.max(1, (parseInt(text) || 2) - 1))
        }
    }
    footer: [
        Button { text: "Cancelar"; variant: "secondary"; onClicked: dialog.close() },
        Button {
            text: "Guardar"
            busy: dialog.busy
            onClicked: {
                dialog.busy = true;
                dialog.catalogue.save(dialog.planId, nameInput.text, maxInput.text).then(result => {
                    dialog.busy = false;
                    if (result.error === "")
                        dialog.close();
                });
            }
        }
    ]
}
