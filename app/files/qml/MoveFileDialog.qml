import QtQuick
import Korvi.Ui
import Korvi.Files

// "Mover «…»": a destination among the space roots and every folder of the company.
Modal {
    id: dlg
    required property FileBrowserModel model
    property var record: ({})
    property var destinations: []
    property int pending: 0
    preferredWidth: 480
    title: "Mover «" + (record.name || "") + "»"

    function openFor(file) {
        record = file;
        destinations = [];
        pending = 0;
        model.loadMoveDestinations();
        open();
    }

    Connections {
        target: dlg.model
        function onDestinationsReady(list) {
            dlg.destinations = list;
            choice.currentIndex = 0; // "Mis archivos"
        }
        function onFinished(ticket, ok) {
            if (ticket !== dlg.pending)
                return;
            dlg.pending = 0;
            if (ok)
                dlg.close();
        }
    }

    Field {
        label: "Destino"
        width: parent ? parent.width : 440
        ChoiceList {
            id: choice
            label: "Destino"
            model: dlg.destinations
            textRole: "label"
        }
    }
    Label {
        width: parent ? parent.width : 440
        wrapMode: Text.Wrap
        muted: true
        font.pixelSize: Theme.fontSmall
        text: "Quién puede verlo cambia según el destino: personal (sólo tú y quienes compartas), empresa (todos los miembros) o equipo (sus integrantes)."
    }

    footer: [
        Button { text: "Cancelar"; variant: "secondary"; onClicked: dlg.close() },
        Button {
            text: "Mover"
            enabled: dlg.destinations.length > 0 && dlg.pending === 0
            busy: dlg.pending !== 0
            onClicked: dlg.pending = dlg.model.moveFile(dlg.record.id, dlg.destinations[choice.currentIndex])
        }
    ]
}
