pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import QtMultimedia
import Korvi.Ui
import Korvi.Meetings

// The call until the full stage comes: header, one picture per participant, "Salir" (and
// "Finalizar para todos" for hosts), the reconnecting banner.
Item {
    id: view
    required property MeetingRoomConnection connection
    signal crashed(string error)

    RowLayout {
        id: header
        anchors { left: parent.left; right: parent.right; top: parent.top; margins: 16 }
        spacing: 10
        Label {
            Layout.fillWidth: true
            text: view.connection.title
            color: Theme.chromeText
            font.pixelSize: Theme.fontTitle
            font.weight: Font.DemiBold
            elide: Text.ElideRight
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        Label {
            text: view.connection.participants.count === 1 ? "1 persona" : view.connection.participants.count + " personas"
            color: Theme.chromeText
            opacity: 0.7
        }
    }

    Rectangle {
        id: banner
        visible: view.connection.reconnecting
        anchors { left: parent.left; right: parent.right; top: header.bottom; margins: 16 }
        height: visible ? 40 : 0
        radius: Theme.radiusControl
        color: Theme.warning
        Label {
            anchors.centerIn: parent
            text: "Se interrumpió tu conexión. Reconectando… La llamada sigue para los demás."
            color: Theme.text
            Accessible.role: Accessible.AlertMessage
            Accessible.name: text
        }
    }

    GridView {
        id: stage
        anchors { left: parent.left; right: parent.right; top: banner.bottom; bottom: controls.top; margins: 16 }
        readonly property int columns: Math.max(1, Math.ceil(Math.sqrt(count)))
        cellWidth: width / columns
        cellHeight: Math.min(cellWidth * 9 / 16, height / Math.max(1, Math.ceil(count / columns)))
        interactive: false
        model: view.connection.participants
        delegate: Item {
            id: tile
            required property string identity
            required property string name
            required property bool isLocal
            required property bool cameraOn
            required property bool speaking
            readonly property int frames: bridge.frames
            readonly property size frameSize: bridge.frameSize
            width: stage.cellWidth
            height: stage.cellHeight
            Accessible.role: Accessible.Graphic
            Accessible.name: tile.isLocal ? "Tú" : tile.name
            Rectangle {
                anchors { fill: parent; margins: 6 }
                radius: Theme.radiusCard
                color: Qt.darker(Theme.chrome, 1.3)
                border.width: tile.speaking ? 3 : 0
                border.color: Theme.emerald
                clip: true
                VideoOutput {
                    id: output
                    anchors.fill: parent
                    visible: tile.isLocal ? view.connection.cameraOn : bridge.frames > 0
                    fillMode: VideoOutput.PreserveAspectCrop
                    transform: Scale { origin.x: output.width / 2; xScale: tile.isLocal ? -1 : 1 }
                    Component.onCompleted: if (tile.isLocal) view.connection.localVideoSink = videoSink
                }
                CallVideoBridge {
                    id: bridge
                    room: tile.isLocal ? null : view.connection.room
                    identity: tile.identity
                    source: "camera"
                    videoSink: output.videoSink
                }
                Avatar {
                    anchors.centerIn: parent
                    visible: !output.visible
                    name: tile.name
                    size: 72
                }
                Label {
                    anchors { left: parent.left; bottom: parent.bottom; margins: 10 }
                    text: tile.isLocal ? tile.name + " (tú)" : tile.name
                    color: Theme.chromeText
                }
            }
        }
    }

    RowLayout {
        id: controls
        anchors { horizontalCenter: parent.horizontalCenter; bottom: parent.bottom; bottomMargin: 20 }
        spacing: 12
        IconButton {
            iconName: view.connection.microphoneOn ? "mic" : "mic-off"
            label: view.connection.microphoneOn ? "Silenciar micrófono" : "Activar micrófono"
            danger: !view.connection.microphoneOn
            chrome: true
            boxSize: 44
            onClicked: view.connection.setMicrophone(!view.connection.microphoneOn)
        }
        IconButton {
            iconName: view.connection.cameraOn ? "video" : "video-off"
            label: view.connection.cameraOn ? "Apagar cámara" : "Encender cámara"
            danger: !view.connection.cameraOn
            chrome: true
            boxSize: 44
            onClicked: view.connection.setCamera(!view.connection.cameraOn)
        }
        Button {
            visible: view.connection.isHost
            text: "Finalizar para todos"
            variant: "danger"
            onClicked: Dialogs.confirm("Finalizar para todos", "La llamada terminará para todos los participantes.", "Finalizar", true)
                           .then(ok => { if (ok) view.connection.endForAll(); })
        }
        Button {
            text: "Salir"
            variant: "danger"
            iconName: "phone-off"
            onClicked: view.connection.leave()
        }
    }
}
