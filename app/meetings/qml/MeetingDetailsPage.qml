pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Korvi.Ui
import Korvi.Router
import Korvi.Org
import Korvi.Meetings

// /reuniones/:id: the meeting, its link, its participants and the administrator's actions.
Item {
    id: page
    required property Router router
    required property string meetingId
    readonly property alias details: details

    MeetingDetails { id: details; meetingId: page.meetingId }

    function cancelMeeting() {
        Dialogs.confirm("Cancelar reunión", "Los invitados ya no podrán unirse.", "Cancelar reunión", true).then(ok => {
            if (!ok)
                return;
            MeetingActions.cancel(page.meetingId).then(r => {
                if (r.error !== "") {
                    Dialogs.toast(r.error, "danger");
                    return;
                }
                Dialogs.toast("Reunión cancelada");
                details.reload();
            });
        });
    }
    function endForAll() {
        Dialogs.confirm("Finalizar para todos", "La llamada terminará para todos.", "Finalizar", true).then(ok => {
            if (!ok)
                return;
            MeetingActions.endForAll(page.meetingId).then(r => {
                if (r.error !== "") {
                    Dialogs.toast(r.error, "danger");
                    return;
                }
                Dialogs.toast("Reunión finalizada");
                details.reload();
            });
        });
    }

    Spinner { anchors.centerIn: parent; visible: details.loading && !details.exists }

    Flickable {
        anchors { fill: parent; margins: 24 }
        contentHeight: column.implicitHeight
        clip: true
        visible: !details.loading || details.exists

        ColumnLayout {
            id: column
            width: Math.min(parent.width, 760)
            spacing: 14

            Link {
                text: "← Reuniones"
                onClicked: page.router.navigate("/reuniones")
            }
            Label {
                visible: !details.exists
                text: "La reunión no existe o no tienes acceso."
                muted: true
            }
            Label {
                visible: details.exists
                Layout.fillWidth: true
                text: details.meeting.title
                font.pixelSize: Theme.fontHeading
                font.weight: Font.Bold
                wrapMode: Text.WordWrap
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            Label {
                visible: details.exists
                text: details.statusLine
                color: details.meeting.status === "live" ? Theme.danger : Theme.muted
                font.weight: details.meeting.status === "live" ? Font.Bold : Font.Normal
            }
            SelectableText {
                visible: details.exists && details.meeting.description !== ""
                Layout.fillWidth: true
                text: details.meeting.description
            }

            RowLayout {
                visible: details.exists && details.active
                spacing: 10
                Button {
                    text: "Unirse"
                    iconName: "video"
                    onClicked: page.router.navigate("/reuniones/" + page.meetingId + "/sala")
                }
                Label {
                    visible: details.admin
                    text: "Enlace web de la reunión: se abre en el navegador, sin instalar nada"
                    muted: true
                    font.pixelSize: Theme.fontCaption
                }
                SelectableText {
                    visible: !details.admin
                    text: details.appLink
                }
                Button {
                    text: "Copiar enlace"
                    variant: "secondary"
                    iconName: "copy"
                    onClicked: MeetingActions.copyInviteLink(page.meetingId, details.meeting.invite_code)
                }
            }

            RowLayout {
                visible: details.exists
                Layout.topMargin: 10
                Label {
                    Layout.fillWidth: true
                    text: "Participantes (" + details.participants.length + ")"
                    font.pixelSize: Theme.fontTitle
                    font.weight: Font.DemiBold
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }
                Button {
                    visible: details.admin && details.active
                    text: "Invitar"
                    variant: "secondary"
                    iconName: "user-plus"
                    onClicked: inviteDialog.open()
                }
            }
            Repeater {
                model: details.participants
                delegate: RowLayout {
                    id: participantRow
                    required property var modelData
                    spacing: 10
                    Accessible.role: Accessible.ListItem
                    Accessible.name: modelData.name
                    PersonAvatar { userId: participantRow.modelData.user_id; size: 32 }
                    Label { text: participantRow.modelData.name; Layout.fillWidth: true }
                    Label { text: participantRow.modelData.roleLabel; muted: true; font.pixelSize: Theme.fontCaption }
                }
            }

            Label {
                visible: details.exists && details.admin && details.active
                Layout.topMargin: 10
                text: "Invitar participantes externos"
                font.pixelSize: Theme.fontTitle
                font.weight: Font.DemiBold
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            GuestLinkPanel {
                Layout.fillWidth: true
                active: details.exists && details.admin && details.active
                meetingId: page.meetingId
                meetingTitle: details.meeting.title
            }

            RowLayout {
                visible: details.exists && details.admin && details.active
                Layout.topMargin: 16
                Button {
                    visible: details.meeting.status === "scheduled"
                    text: "Cancelar reunión"
                    variant: "danger"
                    onClicked: page.cancelMeeting()
                }
                Button {
                    visible: details.meeting.status === "live"
                    text: "Finalizar para todos"
                    variant: "danger"
                    onClicked: page.endForAll()
                }
            }
        }
    }

    InviteDialog {
        id: inviteDialog
        meetingId: page.meetingId
        exclude: details.participantIds
        onInvited: details.reload()
    }
}
