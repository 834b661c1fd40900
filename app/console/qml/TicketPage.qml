pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Korvi.Ui
import Korvi.Router
import Korvi.Console

// One ticket on the staff side: status, thread, and replies as "Soporte KORVI".
PageColumn {
    id: page
    required property Router router
    property string ticketId
    busy: ticket.loading

    StaffTicket { id: ticket; ticketId: page.ticketId }

    Link {
        text: "Todas las solicitudes"
        onClicked: page.router.navigate("/superadmin/soporte")
    }

    EmptyState {
        Layout.fillWidth: true
        visible: !ticket.exists
        iconName: "inbox"
        title: "Solicitud no encontrada"
    }

    PageHeader {
        visible: ticket.exists
        title: ticket.subject
        text: ticket.headerLine
        ChoiceList {
            width: 180
            label: "Estado"
            model: ticket.statuses()
            textRole: "label"
            valueRole: "value"
            currentIndex: ticket.statusIndex
            onActivated: index => ticket.setStatus(ticket.statuses()[index].value)
        }
    }

    Column {
        visible: ticket.exists
        Layout.fillWidth: true
        spacing: 12
        Repeater {
            model: ticket.messages
            delegate: Item {
                id: message
                required property bool is_staff
                required property string heading
                required property string body
                width: parent.width
                height: bubble.height
                Rectangle {
                    id: bubble
                    anchors.right: message.is_staff ? parent.right : undefined
                    anchors.left: message.is_staff ? undefined : parent.left
                    width: Math.min(parent.width * 0.78, Math.max(headingText.implicitWidth, bodyText.implicitWidth) + 32)
                    height: content.implicitHeight + 24
                    radius: 14
                    color: message.is_staff ? Theme.primarySoft : Theme.surface
                    border.color: message.is_staff ? "transparent" : Theme.border
                    Column {
                        id: content
                        x: 16
                        y: 12
                        width: parent.width - 32
                        spacing: 4
                        Label { id: headingText; width: parent.width; text: message.heading; muted: true; font.pixelSize: Theme.fontSmall; font.weight: Font.DemiBold }
                        SelectableText { id: bodyText; width: parent.width; text: message.body }
                    }
                }
            }
        }
    }

    RowLayout {
        visible: ticket.exists && ticket.status !== "closed"
        Layout.fillWidth: true
        spacing: 10
        TextArea {
            id: replyInput
            Layout.fillWidth: true
            label: "Respuesta"
            placeholderText: "Responder como Soporte KORVI…"
            minHeight: 2 * 22 + 20
            onTextChanged: if (length > 8000) remove(8000, length)
        }
        Button {
            id: replyButton
            Layout.alignment: Qt.AlignBottom
            text: "Responder"
            iconName: "send"
            enabled: replyInput.text.trim() !== ""
            onClicked: {
                busy = true;
                ticket.reply(replyInput.text).then(result => {
                    replyButton.busy = false;
                    if (result.error === "")
                        replyInput.text = "";
                });
            }
        }
    }
}
