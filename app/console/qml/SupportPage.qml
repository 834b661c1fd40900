pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Korvi.Ui
import Korvi.Router
import Korvi.Console

// Soporte: every company's tickets, pending ones by default.
PageColumn {
    id: page
    required property Router router
    property string ticketId

    SupportInbox { id: inbox }

    PageHeader {
        title: "Soporte"
        text: "Solicitudes de todas las empresas. Tus respuestas aparecen como «Soporte KORVI»."
        ChoiceList {
            width: 180
            label: "Filtro"
            model: ["Pendientes", "Todas"]
            onActivated: index => inbox.pendingOnly = index === 0
        }
    }

    Spinner { Layout.alignment: Qt.AlignHCenter; visible: inbox.loading; size: 32 }

    EmptyState {
        Layout.fillWidth: true
        visible: !inbox.loading && inbox.rows.count === 0
        iconName: "inbox"
        title: "No hay solicitudes pendientes"
    }

    Card {
        Layout.fillWidth: true
        visible: !inbox.loading && inbox.rows.count > 0
        padding: 8
        Column {
            width: parent.width
            Repeater {
                model: inbox.rows
                delegate: Rectangle {
                    id: ticketRow
                    required property string id
                    required property string subject
                    required property string line
                    required property string statusLabel
                    required property string statusTone
                    width: parent.width
                    height: 64
                    radius: Theme.radiusControl
                    color: area.containsMouse ? Theme.surface2 : "transparent"
                    Accessible.role: Accessible.Button
                    Accessible.name: subject
                    Separator { anchors.bottom: parent.bottom }
                    Column {
                        anchors { left: parent.left; right: badge.left; leftMargin: 12; rightMargin: 12; verticalCenter: parent.verticalCenter }
                        spacing: 3
                        Label { width: parent.width; text: ticketRow.subject; font.weight: Font.DemiBold }
                        Label { width: parent.width; text: ticketRow.line; muted: true; font.pixelSize: Theme.fontSmall }
                    }
                    StatusBadge {
                        id: badge
                        anchors { right: parent.right; rightMargin: 12; verticalCenter: parent.verticalCenter }
                        text: ticketRow.statusLabel
                        tone: ticketRow.statusTone
                    }
                    MouseArea {
                        id: area
                        anchors.fill: parent
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        onClicked: page.router.navigate("/superadmin/soporte/" + ticketRow.id)
                    }
                }
            }
        }
    }
}
