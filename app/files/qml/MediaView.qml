import QtQuick
import QtMultimedia
import Korvi.Ui

// A video or audio player with play/pause and a position bar.
Item {
    id: view
    property string kind: "video"
    property url source

    MediaPlayer {
        id: player
        source: view.source
        videoOutput: output
        audioOutput: AudioOutput {}
    }
    VideoOutput {
        id: output
        anchors { left: parent.left; right: parent.right; top: parent.top; bottom: controls.top; bottomMargin: 8 }
        visible: view.kind === "video"
    }
    Icon {
        anchors.centerIn: output
        visible: view.kind === "audio"
        name: "mic"
        size: 48
        color: Theme.muted
    }
    Row {
        id: controls
        anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
        spacing: 10
        IconButton {
            iconName: player.playbackState === MediaPlayer.PlayingState ? "minus" : "arrow-right"
            label: player.playbackState === MediaPlayer.PlayingState ? "Pausar" : "Reproducir"
            onClicked: player.playbackState === MediaPlayer.PlayingState ? player.pause() : player.play()
        }
        Rectangle {
            width: parent.width - 140
            height: 6
            radius: 3
            color: Theme.border
            anchors.verticalCenter: parent.verticalCenter
            Rectangle {
                width: player.duration > 0 ? parent.width * player.position / player.duration : 0
                height: parent.height
                radius: 3
                color: Theme.primary
            }
            MouseArea {
                anchors.fill: parent
                enabled: player.seekable
                onClicked: mouse => player.position = player.duration * mouse.x / width
            }
        }
        Label {
            anchors.verticalCenter: parent.verticalCenter
            muted: true
            text: Math.floor(player.position / 60000) + ":" + ("0" + Math.floor(player.position / 1000) % 60).slice(-2)
        }
    }
}
