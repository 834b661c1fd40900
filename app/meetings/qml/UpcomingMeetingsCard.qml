pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Korvi.Ui
import Korvi.Router
import Korvi.Meetings

// "Próximas reuniones" for Home (Home places it): the next four meetings of the company.
Card {
    id: card
    required property Router router
    title: "Próximas reuniones"
    iconName: "video"
    actions: [ Link { text: "Ver calendario"; onClicked: card.router.navigate("/calendario") } ]

    UpcomingMeetings { id: upcoming }

    ColumnLayout {
        width: parent ? parent.width : 360
        spacing: 8
        Repeater {
            model: upcoming.loaded ? 0 : 3
            Rectangle { Layout.fillWidth: true; height: 44; radius: Theme.radiusControl; color: Theme.bg }
        }
        ColumnLayout {
            visible: upcoming.loaded && upcoming.rows.length === 0
            Layout.fillWidth: true
            Label { text: "No tienes reuniones próximas"; muted: true }
            Button {
                text: "Programar reunión"
                variant: "secondary"
                size: "small"
                onClicked: card.router.navigate("/calendario?nuevo=reunion")
            }
        }
        Repeater {
            model: upcoming.rows
            delegate: RowLayout {
                id: meetingRow
                required property var modelData
                Layout.fillWidth: true
                spacing: 10
                Accessible.role: Accessible.ListItem
                Accessible.name: modelData.title
                Rectangle {
                    width: 44; height: 44; radius: Theme.radiusControl
                    color: Theme.primarySoft
                    Column {
                        anchors.centerIn: parent
                        Label { anchors.horizontalCenter: parent.horizontalCenter; text: meetingRow.modelData.weekday; font.pixelSize: Theme.fontTiny; muted: true }
                        Label { anchors.horizontalCenter: parent.horizontalCenter; text: meetingRow.modelData.day; font.weight: Font.Bold }
                    }
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2
                    RowLayout {
                        Label { text: meetingRow.modelData.title; font.weight: Font.DemiBold; elide: Text.ElideRight; Layout.fillWidth: true }
                        Rectangle {
                            visible: meetingRow.modelData.status === "live"
                            radius: height / 2
                            color: Theme.dangerSoft
                            implicitWidth: liveLabel.implicitWidth + 12
                            implicitHeight: liveLabel.implicitHeight + 4
                            Label { id: liveLabel; anchors.centerIn: parent; text: "En curso"; color: Theme.danger; font.pixelSize: Theme.fontTiny; font.weight: Font.DemiBold }
                        }
                    }
                    Label { text: meetingRow.modelData.timesLine; muted: true; font.pixelSize: Theme.fontCaption }
                }
                Button {
                    text: "Unirse"
                    size: "small"
                    onClicked: card.router.navigate("/reuniones/" + meetingRow.modelData.id + "/sala")
                }
                IconButton {
                    id: more
                    iconName: "more-horizontal"
                    label: "Más opciones"
                    onClicked: menu.toggle()
                    Popover {
                        id: menu
                        label: "Más opciones"
                        align: "end"
                        Column {
                            padding: 6
                            HoverHandler { onHoveredChanged: if (!hovered) menu.close() }
                            PopoverItem {
                                text: "Copiar enlace de invitación"
                                onClicked: { menu.close(); MeetingActions.copyInviteLink(meetingRow.modelData.id, modelData.invite_code); }
                            }
                            PopoverItem {
                                text: "Ver detalles"
                                onClicked: { menu.close(); card.router.navigate("/reuniones/" + meetingRow.modelData.id); }
                            }
                        }
                    }
                }
            }
        }
    }
}
