pragma ComponentBehavior: Bound
import QtQuick
import Korvi.Ui
import Korvi.Org
import Korvi.Router
import Korvi.Calendar

// One occurrence: time, repetition, place, video call, my reminders, description, attendees
// with their answers, "¿Asistirás?", and edit / delete / withdraw / join.
Modal {
    id: dlg
    property Router router
    readonly property alias details: detailsModel
    signal editRequested(var occurrence, string scope)
    signal changed()

    title: detailsModel.dialogTitle
    preferredWidth: 560

    function show(occurrence) { detailsModel.open(occurrence); open(); }
    function edit(scope) {
        const occurrence = detailsModel.occurrence;
        dlg.close();
        dlg.editRequested(occurrence, scope);
    }

    EventDetailsModel {
        id: detailsModel
        onChanged: dlg.changed()
        onCloseRequested: dlg.close()
    }

    ScopeDialog {
        id: editScope
        title: "Editar evento periódico"
        options: [{ label: "Sólo este evento", scope: "this" }, { label: "Todos los eventos de la serie", scope: "all" }]
        onChosen: scope => dlg.edit(scope)
    }
    ScopeDialog {
        id: deleteScope
        title: "Eliminar evento periódico"
        options: [{ label: "Sólo este evento", scope: "this" }, { label: "Este y los siguientes", scope: "following" },
                  { label: "Todos los eventos", scope: "all", danger: true }]
        onChosen: scope => detailsModel.remove(scope)
    }

    Label { width: parent.width; text: detailsModel.eventTitle; wrapMode: Text.Wrap; font.pixelSize: Theme.fontTitle; font.weight: Font.Bold }
    Label { width: parent.width; text: detailsModel.timeLine; wrapMode: Text.Wrap }
    Label { width: parent.width; visible: text !== ""; text: detailsModel.recurrenceLine; muted: true; wrapMode: Text.Wrap }
    Label { width: parent.width; visible: text !== ""; text: detailsModel.location; wrapMode: Text.Wrap }
    Label { width: parent.width; visible: text !== ""; text: detailsModel.meetingLine }
    Label { width: parent.width; visible: text !== ""; text: detailsModel.reminderLine; muted: true; wrapMode: Text.Wrap }
    SelectableText { width: parent.width; visible: text !== ""; text: detailsModel.description; wrapMode: Text.Wrap }

    Column {
        width: parent.width
        visible: detailsModel.attendees.length > 0
        spacing: 6
        Label { text: detailsModel.attendeesHeading; font.weight: Font.DemiBold }
        Repeater {
            model: detailsModel.attendees
            delegate: Row {
                id: attendeeRow
                required property var modelData
                spacing: 8
                PersonAvatar { userId: attendeeRow.modelData.userId; size: 26 }
                Label {
                    anchors.verticalCenter: parent.verticalCenter
                    text: (People.roster && People.roster.revision >= 0 ? (People.roster.fullName(attendeeRow.modelData.userId) || "Usuario") : "Usuario")
                          + (modelData.organiser ? " · organizador" : "")
                }
                Label {
                    anchors.verticalCenter: parent.verticalCenter
                    text: attendeeRow.modelData.responseLabel
                    font.pixelSize: Theme.fontSmall
                    color: attendeeRow.modelData.response === "accepted" ? Theme.emerald : modelData.response === "declined" ? Theme.danger : Theme.muted
                }
            }
        }
    }

    // The meeting's guest link, from the meetings module (loaded by URL: the calendar sits below it).
    Column {
        id: guestPanelSlot
        width: parent.width
        visible: detailsModel.showGuestPanel
        spacing: 6
        Label { text: "Invitar participantes externos"; font.weight: Font.DemiBold }
        Loader {
            width: parent.width
            active: detailsModel.showGuestPanel
            source: "qrc:/qt/qml/Korvi/Meetings/qml/GuestLinkPanel.qml"
            onLoaded: {
                item.meetingId = Qt.binding(() => detailsModel.meetingId);
                item.meetingTitle = Qt.binding(() => detailsModel.eventTitle);
            }
        }
    }

    Column {
        width: parent.width
        visible: detailsModel.showAnswer
        spacing: 6
        Label { text: "¿Asistirás?"; font.weight: Font.DemiBold }
        Row {
            spacing: 6
            Repeater {
                model: [{ label: "Sí", value: "accepted" }, { label: "Quizás", value: "tentative" }, { label: "No", value: "declined" }]
                delegate: Button {
                    required property var modelData
                    text: modelData.label
                    size: "small"
                    variant: detailsModel.myResponse === modelData.value ? "primary" : "secondary"
                    enabled: !detailsModel.busy
                    onClicked: detailsModel.answer(modelData.value)
                }
            }
        }
    }

    // "Eliminar" or "Dejar de participar" on the left, the other actions on the right.
    footer: Item {
        width: dlg.width - 48
        height: Theme.controlMedium
        Button {
            anchors.left: parent.left
            visible: detailsModel.mayManage || detailsModel.hasMyRow
            text: detailsModel.mayManage ? "Eliminar" : "Dejar de participar"
            variant: detailsModel.mayManage ? "ghostDanger" : "secondary"
            busy: detailsModel.busy
            onClicked: {
                if (!detailsModel.mayManage)
                    detailsModel.withdraw();
                else if (detailsModel.isSeries)
                    deleteScope.open();
                else
                    detailsModel.remove("all");
            }
        }
        Row {
            anchors.right: parent.right
            spacing: 10
            Button {
                visible: detailsModel.mayManage
                text: "Editar"
                variant: "secondary"
                onClicked: detailsModel.isSeries ? editScope.open() : dlg.edit("all")
            }
            Button {
                visible: detailsModel.meetingActive
                text: "Unirse"
                iconName: "video"
                onClicked: { dlg.close(); if (dlg.router) dlg.router.navigate("/reuniones/" + detailsModel.meetingId + "/sala"); }
            }
        }
    }
}
