pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Basic as C
import Korvi.Ui
import Korvi.Meetings

// Everyone in the call (me first): name, sharing, host and guest marks, connection, microphone,
// the host's actions on the others, and a local volume for each other participant.
ListView {
    id: list
    required property MeetingRoomConnection connection
    clip: true
    spacing: 6
    model: connection.participants

    delegate: Rectangle {
        id: row
        required property string identity
        required property string name
        required property bool isLocal
        required property bool isHost
        required property bool isGuest
        required property bool speaking
        required property int quality
        required property bool microphoneOn
        required property bool microphonePublished
        required property bool screenSharing
        required property real volume
        width: list.width
        implicitHeight: column.implicitHeight + 16
        radius: Theme.radiusControl
        color: row.speaking ? Qt.rgba(Theme.emerald.r, Theme.emerald.g, Theme.emerald.b, 0.18) : "transparent"
        border.width: row.speaking ? 1 : 0
        border.color: Theme.emerald

        ColumnLayout {
            id: column
            anchors { left: parent.left; right: parent.right; top: parent.top; margins: 8 }
            spacing: 6
            RowLayout {
                Layout.fillWidth: true
                spacing: 6
                Avatar { name: row.name; size: 28; ringColor: Theme.chrome2 }
                Label {
                    Layout.fillWidth: true
                    text: row.isLocal ? row.name + " (tú)" : row.name
                    color: Theme.chromeText
                    font.weight: Font.Medium
                }
                Icon { visible: row.screenSharing; name: "monitor-up"; size: 15; color: Theme.lime
                       Accessible.role: Accessible.Graphic; Accessible.name: "Compartiendo pantalla" }
                Icon { visible: row.isHost; name: "crown"; size: 15; color: Theme.warning
                       Accessible.role: Accessible.Graphic; Accessible.name: "Anfitrión" }
                Rectangle {
                    visible: row.isGuest
                    implicitWidth: externo.implicitWidth + 10
                    implicitHeight: 18
                    radius: 9
                    color: Theme.chrome
                    Label { id: externo; anchors.centerIn: parent; text: "Externo"; color: Theme.chromeText; font.pixelSize: Theme.fontTiny }
                }
                ConnectionQualityBars { quality: row.quality }
                Icon { visible: !row.microphoneOn; name: "mic-off"; size: 15; color: Theme.danger
                       Accessible.role: Accessible.Graphic; Accessible.name: "Micrófono apagado" }
                IconButton {
                    visible: list.connection.isHost && !row.isLocal && row.microphonePublished && row.microphoneOn
                    chrome: true
                    boxSize: 28
                    iconSize: 15
                    iconName: "mic-off"
                    label: "Silenciar a " + row.name
                    onClicked: list.connection.muteParticipant(row.identity)
                }
                IconButton {
                    visible: list.connection.isHost && !row.isLocal
                    chrome: true
                    boxSize: 28
                    iconSize: 15
                    iconName: "log-out"
                    label: "Quitar a " + row.name
                    onClicked: Dialogs.confirm("Quitar de la llamada", row.name + " saldrá de la llamada. Podrá volver a entrar si sigue invitado.", "Quitar", true)
                                   .then(ok => { if (ok) list.connection.removeParticipant(row.identity); })
                }
            }
            RowLayout {
                visible: !row.isLocal
                Layout.fillWidth: true
                spacing: 8
                Icon { name: "volume-2"; size: 15; color: Theme.chromeText }
                C.Slider {
                    id: slider
                    Layout.fillWidth: true
                    from: 0
                    to: 1
                    stepSize: 0.05
                    snapMode: C.Slider.SnapAlways
                    value: row.volume
                    Accessible.name: "Volumen de " + row.name
                    onMoved: list.connection.setParticipantVolume(row.identity, value)
                    C.ToolTip.visible: hovered
                    C.ToolTip.text: "Volumen sólo para ti"
                }
            }
        }
    }
}
