pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Window
import QtMultimedia
import Korvi.Ui
import Korvi.Meetings

// One picture slot of the stage: a camera (the picture, or the avatar) or a screen share, with
// its caption, the speaking ring and the pin button. Placed by the stage model.
Item {
    id: tile
    required property MeetingRoomConnection connection
    required property CallStage stage
    required property string key
    required property string identity
    required property string source
    required property string name
    required property bool isLocal
    required property bool speaking
    required property int quality
    required property bool micPublished
    required property bool micMuted
    required property bool hasPicture
    required property bool pinned
    required property bool single
    required property bool compact
    required property bool shown
    required property real tileX
    required property real tileY
    required property real tileWidth
    required property real tileHeight
    required property bool inStrip
    readonly property bool screen: source === "screen"
    readonly property bool myScreen: screen && isLocal
    readonly property bool picture: hasPicture && !myScreen && (isLocal ? tile.connection.cameraOn : bridge.frames > 0)
    readonly property int frames: bridge.frames
    readonly property var frameSize: bridge.frameSize

    x: tileX
    y: inStrip ? tileY - stage.stripScroll : tileY
    width: tileWidth
    height: tileHeight
    visible: shown
    Accessible.role: Accessible.Graphic
    Accessible.name: screen ? "Pantalla de " + name : isLocal ? name + " (tú)" : name

    // The speaking ring's glow.
    Rectangle {
        anchors.fill: frame
        anchors.margins: -4
        radius: Theme.radiusCard + 4
        color: "transparent"
        border.width: 4
        border.color: Theme.emerald
        opacity: 0.35
        visible: tile.speaking && !tile.screen
    }
    Rectangle {
        id: frame
        anchors.fill: parent
        radius: Theme.radiusCard
        color: Qt.darker(Theme.chrome, 1.3)
        clip: true

        VideoOutput {
            id: output
            anchors.fill: parent
            visible: tile.picture
            fillMode: tile.screen ? VideoOutput.PreserveAspectFit : VideoOutput.PreserveAspectCrop
            transform: Scale { origin.x: output.width / 2; xScale: tile.isLocal && !tile.screen ? -1 : 1 }
            Component.onCompleted: if (tile.isLocal && !tile.screen) tile.connection.localVideoSink = videoSink
        }
        CallVideoBridge {
            id: bridge
            room: tile.isLocal ? null : tile.connection.room
            identity: tile.identity
            source: tile.source
            videoSink: output.videoSink
            // Hidden tiles and a minimised window take no pictures.
            active: tile.shown && tile.hasPicture && tile.Window.visibility !== Window.Minimized && tile.Window.visibility !== Window.Hidden
            targetSize: Qt.size(Math.round(tile.width * Screen.devicePixelRatio), Math.round(tile.height * Screen.devicePixelRatio))
        }
        Avatar {
            anchors.centerIn: parent
            visible: !tile.picture && !tile.myScreen
            name: tile.name
            size: tile.compact ? 44 : 84
            ringColor: frame.color
        }
        Column {
            anchors.centerIn: parent
            width: parent.width - 32
            spacing: 8
            visible: tile.myScreen
            Icon { anchors.horizontalCenter: parent.horizontalCenter; name: "monitor-up"; size: tile.compact ? 22 : 36; color: Theme.chromeText }
            Label {
                width: parent.width
                visible: !tile.compact
                horizontalAlignment: Text.AlignHCenter
                text: "Estás presentando tu pantalla"
                color: Theme.chromeText
                font.weight: Font.DemiBold
            }
            Label {
                width: parent.width
                visible: !tile.compact
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                text: "Los demás la ven en grande. Usa «Dejar de compartir» cuando termines."
                color: Theme.chromeText
                opacity: 0.75
                font.pixelSize: Theme.fontCaption
            }
        }

        // Caption along the bottom.
        Rectangle {
            anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
            height: 30
            color: Theme.overlay
            opacity: 0.9
        }
        Row {
            anchors { left: parent.left; bottom: parent.bottom; leftMargin: 10; bottomMargin: 7 }
            width: parent.width - 20 - bars.width
            spacing: 6
            Icon {
                visible: tile.screen
                name: "monitor"
                size: 15
                color: Theme.chromeText
            }
            Icon {
                visible: !tile.screen && tile.micPublished && tile.micMuted
                name: "mic-off"
                size: 15
                color: Theme.danger
                Accessible.role: Accessible.Graphic
                Accessible.name: "Micrófono apagado"
            }
            Label {
                width: Math.min(implicitWidth, parent.width - 24)
                text: tile.screen ? "Pantalla de " + tile.name : tile.isLocal ? tile.name + " (tú)" : tile.name
                color: Theme.chromeText
                font.pixelSize: tile.compact ? Theme.fontSmall : Theme.fontCaption
                font.weight: Font.Medium
                Accessible.ignored: true
            }
        }
        // The picture's and the caption's corners, rounded like the tile's.
        VideoCorners {
            anchors.fill: parent
            radius: frame.radius
            color: Theme.chrome
        }
        ConnectionQualityBars {
            id: bars
            visible: !tile.screen && tile.quality >= 0
            quality: tile.quality
            anchors { right: parent.right; bottom: parent.bottom; rightMargin: 10; bottomMargin: 9 }
        }
    }

    // The ring goes over the picture.
    Rectangle {
        anchors.fill: frame
        radius: Theme.radiusCard
        color: "transparent"
        border.width: 3
        border.color: Theme.emerald
        visible: tile.speaking && !tile.screen
    }

    HoverHandler { id: hover }
    CallControl {
        anchors { top: parent.top; right: parent.right; margins: 8 }
        width: 34
        height: 34
        visible: !tile.single
        // Kept focusable while faded out, so the keyboard can reach it.
        opacity: hover.hovered || activeFocus ? 1 : 0
        active: tile.pinned
        iconName: "maximize"
        label: tile.pinned ? "Dejar de fijar" : "Fijar a " + tile.name
        tip: tile.pinned ? "Dejar de fijar" : "Fijar en grande"
        onClicked: tile.stage.togglePin(tile.key)
    }
}
