pragma ComponentBehavior: Bound
import QtQuick
import Korvi.Ui
import Korvi.Org
import Korvi.Account
import Korvi.Calendar

// "Nuevo evento" / "Editar evento" / "Editar este evento". The form and its save live in
// EventEditorForm; this dialog only lays the fields out.
Modal {
    id: dlg
    readonly property alias form: editorForm
    signal saved()
    property bool pickerOpen: false

    title: editorForm.dialogTitle
    preferredWidth: 640

    function openCreate(start, askVideo) { pickerOpen = false; editorForm.openCreate(start, askVideo); open(); }
    function openEdit(occurrence, scope) { pickerOpen = false; editorForm.openEdit(occurrence, scope); open(); }
    onClosed: editorForm.closed()

    EventEditorForm {
        id: editorForm
        onSaved: dlg.saved()
        onCloseRequested: dlg.close()
    }

    Alert { width: parent.width; text: editorForm.message; visible: text !== "" }

    HintedInput {
        id: titleField
        width: parent.width
        label: "Añade un título"
        placeholderText: "Añade un título"
        autofocus: true
        maximumLength: 200
        text: editorForm.title
        onTextEdited: editorForm.title = text
    }

    Row {
        spacing: 8
        Repeater {
            model: [{ key: "personal", label: "Mi calendario" }, { key: "org", label: "Calendario de " + Account.current.org.trade_name }]
            delegate: Button {
                required property var modelData
                text: modelData.label
                size: "small"
                variant: editorForm.calendar === modelData.key ? "primary" : "secondary"
                enabled: modelData.key === "personal" || editorForm.canOrgCalendar
                onClicked: editorForm.calendar = modelData.key
            }
        }
    }

    Row {
        width: parent.width
        spacing: 8
        Field {
            width: 146; label: "Fecha de inicio"
            DateField { value: editorForm.startDate; onEdited: date => editorForm.startDate = date }
        }
        Field {
            width: 120; label: "Hora de inicio"; visible: !editorForm.allDay
            TimeField { value: editorForm.startTime; onEdited: time => editorForm.startTime = time }
        }
        Label { text: "–"; anchors.bottom: parent.bottom; bottomPadding: 10 }
        Field {
            width: 130; label: "Hora de término"; visible: !editorForm.allDay
            TimeField { value: editorForm.endTime; onEdited: time => editorForm.endTime = time }
        }
        Field {
            width: 146; label: "Fecha de término"
            DateField { value: editorForm.endDate; onEdited: date => editorForm.endDate = date }
        }
    }
    Row {
        width: parent.width
        spacing: 16
        CheckRow { text: "Todo el día"; checked: editorForm.allDay; onToggled: on => editorForm.allDay = on; anchors.verticalCenter: parent.verticalCenter }
        Field {
            width: 280; label: "Zona horaria"
            ChoiceList {
                model: editorForm.zoneChoices
                textRole: "text"
                valueRole: "value"
                currentIndex: editorForm.zoneIndex
                onActivated: index => editorForm.zone = editorForm.zoneChoices[index].value
            }
        }
    }

    RecurrenceFields { width: parent.width; form: editorForm }

    Column {
        width: parent.width
        spacing: 8
        Flow {
            width: parent.width
            spacing: 6
            Repeater {
                model: editorForm.attendees
                delegate: Rectangle {
                    id: attendeeChip
                    required property string modelData
                    height: 32
                    width: chipRow.implicitWidth + 12
                    radius: 16
                    color: Theme.surface2
                    Row {
                        id: chipRow
                        x: 4
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 6
                        PersonAvatar { userId: attendeeChip.modelData; size: 24 }
                        Label {
                            text: People.roster && People.roster.revision >= 0 ? (People.roster.fullName(attendeeChip.modelData) || "Usuario") : "Usuario"
                            anchors.verticalCenter: parent.verticalCenter
                        }
                        IconButton { iconName: "x"; label: "Quitar participante"; boxSize: 24; iconSize: 14; onClicked: editorForm.removeAttendee(attendeeChip.modelData) }
                    }
                }
            }
        }
        Button {
            text: dlg.pickerOpen ? "Listo" : "Añadir participantes"
            variant: "secondary"
            size: "small"
            iconName: dlg.pickerOpen ? "check" : "user-plus"
            onClicked: {
                if (!dlg.pickerOpen)
                    picker.chosen = editorForm.attendees;
                dlg.pickerOpen = !dlg.pickerOpen;
            }
        }
        PeoplePicker {
            id: picker
            visible: dlg.pickerOpen
            width: parent.width
            multiple: true
            excludeSelf: true
            maxShown: 300
            onChanged: ids => editorForm.setAttendees(ids)
        }
        AvailabilityStrip { width: parent.width; form: editorForm; visible: editorForm.availabilityVisible }
    }

    CheckRow {
        text: editorForm.videoLabel
        checked: editorForm.videoCall
        enabled: editorForm.videoEnabled
        onToggled: on => editorForm.videoCall = on
    }

    HintedInput {
        width: parent.width
        label: "Ubicación (opcional)"
        placeholderText: "Ubicación (opcional)"
        maximumLength: 200
        text: editorForm.location
        onTextEdited: editorForm.location = text
    }

    Flow {
        width: parent.width
        spacing: 6
        Repeater {
            model: editorForm.reminderChoices
            delegate: Button {
                required property var modelData
                text: modelData.label
                size: "small"
                variant: editorForm.reminders.indexOf(modelData.minutes) >= 0 ? "primary" : "secondary"
                onClicked: editorForm.toggleReminder(modelData.minutes)
            }
        }
    }

    Field {
        width: parent.width
        label: "Descripción"
        TextArea {
            minHeight: 72
            text: editorForm.description
            onTextChanged: if (text !== editorForm.description) editorForm.description = text
        }
    }

    footer: [
        Button { text: "Cancelar"; variant: "secondary"; onClicked: dlg.close() },
        Button { text: editorForm.saveLabel; busy: editorForm.busy; onClicked: editorForm.save() }
    ]
}
