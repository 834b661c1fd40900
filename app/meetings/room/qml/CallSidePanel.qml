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
        // Each panel is loaded by its file with its inputs, so it is built only while open.
        Loader {
            id: content
            Layout.fillWidth: true
            Layout.fillHeight: true
            function show() {
                const inputs = {
                    chat: ["CallChatPanel.qml", { chat: side.chat }],
                    people: ["CallPeoplePanel.qml", { connection: side.connection }],
                    devices: ["CallDevicesPanel.qml", { connection: side.connection }],
                    guests: ["CallGuestsSlot.qml", { connection: side.connection }],
                    quality: ["CallQualityPanel.qml", { quality: side.quality }]
                }[side.panel];
                if (inputs)
                    content.setSource(inputs[0], inputs[1]);
                else
                    content.source = "";
            }
            Component.onCompleted: show()
            Connections {
                target: side
                function onPanelChanged() { content.show(); }
            }
        }
    }
}
