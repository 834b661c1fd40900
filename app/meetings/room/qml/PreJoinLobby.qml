import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Basic as C
import QtMultimedia
import Korvi.Ui
import Korvi.Org
import Korvi.Meetings

// Before the call: preview, switches, devices, level meter, sound test, connection check,
// who is there, HD, and "Unirme ahora".
Item {
    id: lobby
    required property var meeting
    required property string meetingId
    property bool busy: false
    property string joinError: ""
    property bool audioOnly: false
    signal joinRequested(var prefs)

    CallPrefsStore { id: store }
    DeviceList { id: devices }
    SoundTest { id: sound }
    ConnectionProbe { id: probe; Component.onCompleted: check() }
    MeetingDetails { id: people; meetingId: lobby.meetingId }

    // The stored CallPrefs fields
    readonly property var saved: store.prefs
    property bool micOn: saved.audio
    // An audio-only call starts with the camera off without saving it.
    property bool camOn: lobby.audioOnly ? false : saved.video
    property string audioIn: saved.audioIn ?? ""
    property string videoIn: saved.videoIn ?? ""
    property string audioOut: saved.audioOut ?? ""
    property bool hd: saved.hd

    function setMic(on) { micOn = on; store.save({ audio: on }); }
    function setCam(on) { camOn = on; store.save({ video: on }); }
    function join() {
        if (camera)
            camera.active = false;
        meter.active = false;
        lobby.joinRequested({ audio: micOn, video: camOn, hd: hd, audioIn: audioIn, videoIn: videoIn, audioOut: audioOut });
    }
    function cameraDevice(id) {
        for (const d of mediaDevices.videoInputs)
            if (d.id === id)
                return d;
        return mediaDevices.defaultVideoInput;
    }

    MediaDevices { id: mediaDevices }
    // Without a camera Qt would run a test pattern, whose pipeline can hang its teardown: the
    // session exists only where there is a camera to show.
    readonly property Camera camera: capture.item ? (capture.item as CaptureSession).camera : null
    Loader {
        id: capture
        active: mediaDevices.videoInputs.length > 0
        sourceComponent: CaptureSession {
            camera: Camera {
                active: lobby.camOn && lobby.visible // qmllint disable unqualified
                cameraDevice: lobby.cameraDevice(lobby.videoIn) // qmllint disable unqualified
            }
            videoOutput: preview // qmllint disable unqualified
        }
    }
    MicLevelMeter { id: meter; active: lobby.micOn && lobby.visible; deviceId: lobby.audioIn }

    readonly property string cameraError: mediaDevices.videoInputs.length === 0 ? MeetingActions.deviceErrorText("NotFoundError", "camera")
        : camera && camera.error !== Camera.NoError ? MeetingActions.deviceErrorText("NotReadableError", "camera") : ""

    RowLayout {
        anchors { fill: parent; margins: 28 }
        spacing: 28

        ColumnLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 14

            Rectangle {
                id: previewArea
                Layout.fillWidth: true
                Layout.preferredHeight: width * 9 / 16
                Layout.maximumHeight: lobby.height * 0.6
                radius: Theme.radiusCard
                color: Qt.darker(Theme.chrome, 1.3)
                clip: true
                VideoOutput {
                    id: preview
                    anchors.fill: parent
                    visible: lobby.camOn && lobby.cameraError === ""
                    fillMode: VideoOutput.PreserveAspectCrop
                    transform: Scale { origin.x: preview.width / 2; xScale: -1 }
                }
                Label {
                    visible: preview.visible && lobby.camera !== null && lobby.camera.cameraFormat.resolution.height > 0
                    anchors { left: parent.left; top: parent.top; margins: 10 }
                    color: Theme.chromeText
                    font.pixelSize: Theme.fontSmall
                    text: lobby.camera ? lobby.camera.cameraFormat.resolution.height + "p · " + Math.round(lobby.camera.cameraFormat.maxFrameRate) + " fps" : ""
                }
                Column {
                    anchors.centerIn: parent
                    spacing: 8
                    visible: !preview.visible
                    Icon { anchors.horizontalCenter: parent.horizontalCenter; name: "video-off"; size: 28; color: Theme.chromeText }
                    Label {
                        width: Math.min(previewArea.width - 40, 420)
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.WordWrap
                        color: Theme.chromeText
                        text: !lobby.camOn ? "Cámara apagada" : lobby.cameraError !== "" ? lobby.cameraError : "Iniciando cámara…"
                        Accessible.name: text
                    }
                }
                Row {
                    anchors { horizontalCenter: parent.horizontalCenter; bottom: parent.bottom; bottomMargin: 14 }
                    spacing: 12
                    IconButton {
                        iconName: lobby.micOn ? "mic" : "mic-off"
                        label: lobby.micOn ? "Silenciar micrófono" : "Activar micrófono"
                        danger: !lobby.micOn
                        chrome: true
                        boxSize: 48
                        onClicked: lobby.setMic(!lobby.micOn)
                    }
                    IconButton {
                        iconName: lobby.camOn ? "video" : "video-off"
                        label: lobby.camOn ? "Apagar cámara" : "Encender cámara"
                        danger: !lobby.camOn
                        chrome: true
                        boxSize: 48
                        onClicked: lobby.setCam(!lobby.camOn)
                    }
                }
            }

            RowLayout {
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignTop
                spacing: 16
                ColumnLayout {
                    Layout.alignment: Qt.AlignTop
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    Label { text: "Micrófono"; color: Theme.chromeText; font.weight: Font.DemiBold }
                    DeviceSelector {
                        Layout.fillWidth: true
                        label: "Micrófono"
                        entries: devices.microphones
                        current: lobby.audioIn
                        enabled: lobby.micOn
                        onChosen: id => { lobby.audioIn = id; store.save({ audioIn: id }); }
                    }
                    LevelBar { segments: lobby.micOn ? meter.segments : 0 }
                    Label {
                        Layout.fillWidth: true
                        wrapMode: Text.WordWrap
                        color: Theme.chromeText
                        opacity: 0.8
                        font.pixelSize: Theme.fontSmall
                        text: !lobby.micOn ? "Micrófono silenciado" : meter.error !== "" ? meter.error
                              : meter.level > 0.08 ? "Te escuchamos bien" : "Habla para probarlo"
                    }
                }
                ColumnLayout {
                    Layout.alignment: Qt.AlignTop
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    Label { text: "Cámara"; color: Theme.chromeText; font.weight: Font.DemiBold }
                    DeviceSelector {
                        Layout.fillWidth: true
                        label: "Cámara"
                        entries: devices.cameras
                        current: lobby.videoIn
                        enabled: lobby.camOn
                        onChosen: id => { lobby.videoIn = id; store.save({ videoIn: id }); }
                    }
                }
                ColumnLayout {
                    Layout.alignment: Qt.AlignTop
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    Label { text: "Altavoz"; color: Theme.chromeText; font.weight: Font.DemiBold }
                    DeviceSelector {
                        Layout.fillWidth: true
                        visible: devices.outputChoice
                        label: "Altavoz"
                        entries: devices.speakers
                        current: lobby.audioOut
                        onChosen: id => { lobby.audioOut = id; store.save({ audioOut: id }); }
                    }
                    Label {
                        visible: !devices.outputChoice
                        text: "Se usa la salida de audio elegida en el sistema."
                        color: Theme.chromeText
                        wrapMode: Text.WordWrap
                    }
                    Button {
                        text: sound.playing ? "Reproduciendo…" : "Probar sonido"
                        variant: "secondary"
                        size: "small"
                        iconName: "volume-2"
                        onClicked: sound.play(lobby.audioOut)
                    }
                }
            }
        }

        ColumnLayout {
            Layout.preferredWidth: 340
            Layout.maximumWidth: 380
            Layout.fillHeight: true
            spacing: 12
            Item { Layout.fillHeight: true }
            Label { text: "Vas a unirte a"; color: Theme.chromeText; opacity: 0.7 }
            Label {
                Layout.fillWidth: true
                text: lobby.meeting.title ?? ""
                color: Theme.chromeText
                font.pixelSize: Theme.fontHeading
                font.weight: Font.Bold
                wrapMode: Text.WordWrap
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            Label {
                visible: people.lobbyWhen !== ""
                text: people.lobbyWhen
                color: Theme.chromeText
                opacity: 0.8
            }
            Label {
                text: probe.line
                color: probe.state === "good" ? Theme.emerald : probe.state === "fair" ? Theme.warning
                       : probe.state === "checking" ? Theme.chromeText : Theme.danger
                Accessible.name: text
            }
            Label {
                visible: people.inCallCount > 0
                text: people.inCallCount + (people.inCallCount === 1 ? " persona está" : " personas están") + " en la llamada"
                color: Theme.chromeText
            }
            Label {
                readonly property var all: people.participants
                readonly property var shown: all.filter(p => p.invited || p.role !== "participant")
                text: "Participantes (" + shown.length + ")"
                color: Theme.chromeText
                font.weight: Font.DemiBold
            }
            C.CheckBox {
                id: hdBox
                checked: lobby.hd
                text: "Enviar mi video en alta definición (1080p)"
                Accessible.name: text
                palette.windowText: Theme.chromeText
                onToggled: { lobby.hd = checked; store.save({ hd: checked }); }
            }
            Label {
                Layout.fillWidth: true
                wrapMode: Text.WordWrap
                text: "Más nitidez; usa más conexión. Se ajusta solo si la red no alcanza."
                color: Theme.chromeText
                opacity: 0.7
                font.pixelSize: Theme.fontSmall
            }
            Alert { Layout.fillWidth: true; visible: lobby.joinError !== ""; text: lobby.joinError }
            Button {
                Layout.fillWidth: true
                text: "Unirme ahora"
                busy: lobby.busy
                enabled: probe.state !== "offline"
                onClicked: lobby.join()
            }
            Label {
                Layout.fillWidth: true
                wrapMode: Text.WordWrap
                text: "Podrás cambiar cámara, micrófono y altavoz dentro de la llamada."
                color: Theme.chromeText
                opacity: 0.7
                font.pixelSize: Theme.fontSmall
            }
            Item { Layout.fillHeight: true }
        }
    }
}
