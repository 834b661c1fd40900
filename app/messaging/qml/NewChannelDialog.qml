pragma ComponentBehavior: Bound
import QtQuick
import Korvi.Ui
import Korvi.Org
import Korvi.Messaging

// "Nuevo canal": kind, name, optional topic, and the unit (department) or the members (private).
Modal {
    id: dlg
    signal created(string conversationId)
    property string kind: "public"
    property var units: []
    property var gates: ({})
    readonly property var unitChoices: [{ id: "", name: "Selecciona…" }].concat(ChatActions.departmentUnits(units))
    property string error: ""
    property bool busy: false
    readonly property var members: picker.chosen

    title: "Nuevo canal"
    onAboutToShow: reset()

    function reset() {
        nameField.text = "";
        topicField.text = "";
        picker.chosen = [];
        picker.search = "";
        error = "";
        kind = "public";
        units = [];
        gates = ChatActions.gates([]);
        unitChoice.currentIndex = 0;
        ChatActions.units().then(result => {
            dlg.units = result.rows || [];
            dlg.gates = ChatActions.gates(dlg.units);
        });
    }

    function submit() {
        const unit = kind === "department" && unitChoice.currentIndex > 0 ? unitChoices[unitChoice.currentIndex].id : "";
        error = ChatActions.newChannelError(kind, nameField.text, unit);
        if (error !== "")
            return;
        busy = true;
        ChatActions.createChannel(kind, nameField.text, topicField.text, unit, members).then(result => {
            dlg.busy = false;
            if (result.error) {
                dlg.error = result.error;
                return;
            }
            dlg.returnFocusTo = null; // the conversation it opens takes the focus
            dlg.close();
            dlg.created(result.id);
        });
    }

    Row {
        width: parent.width
        spacing: 10
        Repeater {
            model: [
                { key: "public", label: "Público", text: "Cualquier trabajador puede verlo y unirse.", icon: "hash" },
                { key: "private", label: "Privado", text: "Sólo las personas invitadas.", icon: "lock" },
                { key: "department", label: "Departamento", text: "Miembros de una unidad organizativa.", icon: "users" }
            ]
            delegate: KindCard {
                required property var modelData
                width: (parent.width - 20) / 3
                text: modelData.label
                description: modelData.text
                iconName: modelData.icon
                enabled: dlg.gates[modelData.key] === true
                selected: dlg.kind === modelData.key
                onClicked: dlg.kind = modelData.key
            }
        }
    }
    Field {
        width: parent.width
        label: "Nombre"
        hint: "En minúsculas y sin espacios, por ejemplo: proyecto-andes"
        TextInput { id: nameField; maximumLength: 80; autofocus: true; onAccepted: dlg.submit() }
    }
    Field {
        width: parent.width
        label: "Tema (opcional)"
        TextInput { id: topicField; maximumLength: 250 }
    }
    Field {
        width: parent.width
        visible: dlg.kind === "department"
        label: "Unidad"
        ChoiceList { id: unitChoice; model: dlg.unitChoices; textRole: "name" }
    }
    Column {
        width: parent.width
        visible: dlg.kind === "private"
        spacing: 6
        Label { text: "Miembros"; font.pixelSize: Theme.fontCaption; font.weight: Font.DemiBold }
        PeoplePicker { id: picker; width: parent.width }
    }
    Alert { width: parent.width; text: dlg.error }

    footer: [
        Button { text: "Cancelar"; variant: "secondary"; onClicked: dlg.close() },
        Button { text: "Crear canal"; busy: dlg.busy; onClicked: dlg.submit() }
    ]
}
