pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Korvi.Ui
import Korvi.Router
import Korvi.Account
import Korvi.Meetings

// "Reuniones": header actions, the two tabs and the rows.
Item {
    id: page
    required property Router router
    property string tab: "upcoming"
    property bool creating: false
    readonly property alias list: meetings

    MeetingsList { id: meetings }

    function startNow() {
        creating = true;
        MeetingActions.createInstant("").then(r => {
            creating = false;
            if (r.error !== "")
                Dialogs.toast(r.error, "danger");
            else
                page.router.navigate("/reuniones/" + r.meetingId + "/sala");
        });
    }

    ColumnLayout {
        anchors { fill: parent; margins: 24 }
        spacing: 16

        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            Label {
                Layout.fillWidth: true
                text: "Reuniones"
                font.pixelSize: Theme.fontHeading
                font.weight: Font.Bold
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            Button {
                text: "Unirse con código"
                variant: "secondary"
                iconName: "link"
                onClicked: codeDialog.open()
            }
            Button {
                visible: Account.can("meetings.create")
                text: "Programar"
                variant: "secondary"
                iconName: "calendar"
                onClicked: page.router.navigate("/calendario?nuevo=reunion")
            }
            Button {
                visible: Account.can("meetings.create")
                text: "Reunión ahora"
                iconName: "video"
                busy: page.creating
                onClicked: page.startNow()
            }
        }

        Row {
            spacing: 4
            Repeater {
                model: [{ key: "upcoming", label: "Próximas" }, { key: "past", label: "Anteriores" }]
                delegate: Button {
                    required property var modelData
                    text: modelData.label
                    size: "small"
                    variant: page.tab === modelData.key ? "primary" : "ghost"
                    Accessible.checkable: true
                    Accessible.checked: page.tab === modelData.key
                    onClicked: page.tab = modelData.key
                }
            }
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.fillHeight: true
            radius: Theme.radiusCard
            color: Theme.surface
            border.color: Theme.border

            Spinner { anchors.centerIn: parent; visible: !meetings.loaded }
            EmptyState {
                anchors.centerIn: parent
                visible: meetings.loaded && rows.count === 0
                iconName: "video"
                title: page.tab === "upcoming" ? "No hay reuniones próximas" : "Aún no hay reuniones anteriores"
            }
            ListView {
                id: rows
                anchors { fill: parent; margins: 8 }
                clip: true
                model: page.tab === "upcoming" ? meetings.upcoming : meetings.past
                delegate: MeetingRow {
                    width: rows.width
                    onOpen: page.router.navigate("/reuniones/" + modelData.id)
                    onJoin: page.router.navigate("/reuniones/" + modelData.id + "/sala")
                }
            }
        }
    }

    JoinCodeDialog {
        id: codeDialog
        onJoined: id => page.router.navigate("/reuniones/" + id + "/sala")
    }
}
