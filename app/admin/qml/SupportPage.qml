pragma ComponentBehavior: Bound
import QtQuick
import Korvi.Ui
import Korvi.Router
import Korvi.Admin

// "Soporte": the company's requests, most recently updated first, and "Nueva solicitud".
Column {
    id: page
    required property Router router
    spacing: 16
    SupportList { id: tickets }
    Component.onCompleted: tickets.reload()

    AdminPageHeader {
        title: "Soporte"
        text: "Escribe al equipo de KORVI. Te avisaremos dentro de la app cuando respondamos."
        Button { text: "Nueva solicitud"; iconName: "plus"; onClicked: newTicket.open() }
    }
    Spinner { visible: tickets.loading; anchors.horizontalCenter: parent.horizontalCenter }
    EmptyState {
        width: parent.width
        visible: !tickets.loading && tickets.rows.count === 0
        iconName: "inbox"
        title: "Aún no hay solicitudes"
        text: "Si algo no funciona o tienes una duda, crea una solicitud."
    }
    Rectangle {
        visible: tickets.rows.count > 0
        width: parent.width
        height: list.height
        radius: Theme.radiusCard
        color: Theme.surface
        border.color: Theme.border
        clip: true
        Column {
            id: list
            width: parent.width
            Repeater {
                model: tickets.rows
                delegate: Rectangle {
                    id: row
                    required property string ticketId
                    required property string subject
                    required property string line
                    required property string status
                    required property string statusLabel
                    width: list.width
                    height: 60
                    color: mouse.containsMouse ? Theme.surface2 : "transparent"
                    Accessible.role: Accessible.Button
                    Accessible.name: subject
                    Accessible.onPressAction: page.router.navigate("/admin/soporte/" + ticketId)
                    Column {
                        x: 16
                        width: parent.width - badge.width - 48
                        anchors.verticalCenter: parent.verticalCenter
                        Label { width: parent.width; text: row.subject; font.weight: Font.DemiBold }
                        Label { width: parent.width; text: row.line; muted: true; font.pixelSize: Theme.fontSmall }
                    }
                    StatusBadge { id: badge; anchors { right: parent.right; rightMargin: 16; verticalCenter: parent.verticalCenter } status: row.status; text: row.statusLabel }
                    Separator { anchors { left: parent.left; right: parent.right; bottom: parent.bottom } }
                    MouseArea { id: mouse; anchors.fill: parent; hoverEnabled: true; cursorShape: Qt.PointingHandCursor; onClicked: page.router.navigate("/admin/soporte/" + row.ticketId) }
                }
            }
        }
    }
    NewTicketDialog { id: newTicket; tickets: tickets; onCreated: id => page.router.navigate("/admin/soporte/" + id) }
}
