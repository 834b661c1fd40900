import QtQuick
import Korvi.Ui
import Korvi.Admin

// "Nueva solicitud de soporte". "Cancelar" keeps what was typed; success clears it.
Modal {
    id: dlg
    required property SupportList tickets
    property string error: ""
    property bool busy: false
    signal created(string ticketId)
    title: "Nueva solicitud de soporte"

    Field { width: parent.width; label: "Asunto"; TextInput { id: subject; autofocus: true; maximumLength: 200 } }
    Field { width: parent.width; label: "Prioridad"; ChoiceList { id: priority; model: dlg.tickets.priorityLabels; currentIndex: 1 } }
    Field {
        width: parent.width
        label: "Describe tu solicitud"
        TextArea { id: body; minHeight: 140; placeholderText: "¿Qué intentabas hacer? ¿Qué ocurrió?"; onTextChanged: if (text.length > 8000) remove(8000, text.length) }
    }
    Alert { width: parent.width; text: dlg.error }
    footer: [
        Button { text: "Cancelar"; variant: "secondary"; onClicked: dlg.close() },
        Button {
            text: "Enviar"
            busy: dlg.busy
            onClicked: {
                dlg.busy = true;
                dlg.error = "";
                dlg.tickets.create(subject.text, priority.currentIndex, body.text).then(r => {
                    dlg.busy = false;
                    if (r.error) {
                        dlg.error = r.error;
                        return;
                    }
                    Dialogs.toast("Solicitud enviada al equipo de KORVI");
                    subject.text = "";
                    body.text = "";
                    priority.currentIndex = 1;
                    dlg.close();
                    dlg.created(r.value);
                });
            }
        }
    ]
}
