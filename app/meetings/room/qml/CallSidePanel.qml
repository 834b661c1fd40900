import QtQuick
import QtQuick.Layouts
import Korvi.Ui
import Korvi.Meetings

// The panel on the right of the stage: its title, "Cerrar panel", and the open panel's content.
Rectangle {
    id: side
    required property string panel
    required property MeetingRoomConnection connection
    required property CallChat chat
    required property CallQuality quality
    signal closeRequested()
    color: Theme.chrome2
    radius: Theme.radiusCard

    readonly property string title: ({
        chat: "Chat de la llamada",
        people: "Participantes (" + connection.participants.count + ")",
        devices: "Audio y video",
        guests: "Invitados externos",
        quality: "Calidad de la llamada"
    })[panel] ?? ""

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 14
        spacing: 10
        RowLayout {
            Layout.fillWidth: true
            Label {
                Layout.fillWidth: true
                text: side.title
                color: Theme.chromeText
                font.pixelSize: Theme.fontLarge
                font.weight: Font.DemiBold
                Accessible.role: Accessible.Heading
            }
            IconButton {
                chrome: true
                iconName: "x"
                label: "Cerrar panel"
                onClicked: side.closeRequested()
            }
        }
        Loader {
            Layout.fillWidth: true
            Layout.fillHeight: true
            sourceComponent: ({ chat: chatPanel, people: peoplePanel, devices: devicesPanel,
                                guests: guestsPanel, quality: qualityPanel })[side.panel] ?? null
        }
    }

    Component { id: chatPanel; CallChatPanel { chat: side.chat } }
    Component { id: peoplePanel; CallPeoplePanel { connection: side.connection } }
    Component { id: devicesPanel; CallDevicesPanel { connection: side.connection } }
    Component { id: guestsPanel; CallGuestsSlot { connection: side.connection } }
    Component { id: qualityPanel; CallQualityPanel { quality: side.quality } }
}
