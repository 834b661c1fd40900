pragma ComponentBehavior: Bound
import QtQuick
import Korvi.Ui
import Korvi.Router
import Korvi.Org
import Korvi.Admin

// One support request: header with status, the thread, and the reply box unless closed.
Column {
    id: page
    required property Router router
    required property string ticketId
    property bool sending: false
    // Asks the screen to show the end of the page (the newest message).
    signal scrollToEnd
    spacing: 16
    Connections {
        target: ticket.messages
        function onCountChanged() { Qt.callLater(page.scrollToEnd); } // qmllint disable type
    }
    SupportTicket { id: ticket; ticketId: page.ticketId }

    function changeStatus(status) {
        ticket.setStatus(status).then(r => { if (r.error) Dialogs.toast(r.error, "danger"); });
    }
    function send() {
        if (reply.text.trim() === "" || sending)
            return;
        sending = true;
        ticket.reply(reply.text).then(r => {
            sending = false;
            if (r.error) {
                Dialogs.toast(r.error, "danger");
                return;
            }
            reply.text = "";
        });
    }

    Spinner { visible: ticket.loading; anchors.horizontalCenter: parent.horizontalCenter }
    EmptyState {
        width: parent.width
        visible: !ticket.loading && !ticket.found
        iconName: "inbox"
        title: "Solicitud no disponible"
        actionText: "Volver"
        onAction: page.router.navigate("/admin/soporte")
    }
    Column {
        width: parent.width
        spacing: 16
        visible: !ticket.loading && ticket.found
        Link { text: "Todas las solicitudes"; onClicked: page.router.navigate("/admin/soporte") }
        AdminPageHeader {
            title: ticket.subject
            text: ticket.openedLine
            StatusBadge { anchors.verticalCenter: parent.verticalCenter; status: ticket.status; text: ticket.statusLabel }
            Button { visible: ticket.status === "closed"; text: "Reabrir"; variant: "secondary"; onClicked: page.changeStatus("open") }
            Button { visible: ticket.status !== "closed"; text: "Cerrar solicitud"; variant: "secondary"; onClicked: page.changeStatus("closed") }
        }
        Column {
            width: parent.width
            spacing: 14
            Repeater {
                model: ticket.messages
                delegate: Item {
                    id: msg
                    required property bool staff
                    required property bool mine
                    required property string authorId
                    required property string author
                    required property string body
                    width: parent.width
                    height: bubble.height
                    Item {
                        id: badgeBox
                        width: 32; height: 32
                        x: msg.mine ? msg.width - width : 0
                        Rectangle {
                            visible: msg.staff
                            anchors.fill: parent
                            radius: 16
                            color: Theme.primary
                            Label { anchors.centerIn: parent; text: "K"; color: Theme.primaryContrast; font.weight: Font.Bold }
                        }
                        PersonAvatar { visible: !msg.staff; userId: msg.authorId; size: 32 }
                    }
                    Rectangle {
                        id: bubble
                        width: Math.min(msg.width * 0.75, Math.max(meta.implicitWidth, text.implicitWidth) + 28)
                        height: content.implicitHeight + 20
                        x: msg.mine ? msg.width - width - 44 : 44
                        radius: Theme.radiusControl
                        color: msg.staff ? Theme.primarySoft : Theme.surface2
                        Column {
                            id: content
                            x: 14; y: 10
                            width: parent.width - 28
                            spacing: 4
                            Label { id: meta; text: msg.author; muted: true; font.pixelSize: Theme.fontSmall }
                            SelectableText { id: text; width: parent.width; text: msg.body }
                        }
                    }
                }
            }
        }
        Row {
            visible: ticket.status !== "closed"
            width: parent.width
            spacing: 10
            TextArea {
                id: reply
                width: parent.width - sendButton.width - 10
                label: "Respuesta"
                placeholderText: "Escribe una respuesta…"
                minHeight: 64
                onTextChanged: if (text.length > 8000) remove(8000, text.length)
                Keys.onPressed: event => {
                    if ((event.key === Qt.Key_Return || event.key === Qt.Key_Enter) && (event.modifiers & Qt.ControlModifier)) {
                        page.send();
                        event.accepted = true;
                    }
                }
            }
            Button { id: sendButton; text: "Enviar"; enabled: reply.text.trim() !== "" && !page.sending; busy: page.sending; onClicked: page.send() }
        }
    }
}
