pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Korvi.Ui
import Korvi.Meetings

// "Audio y video" inside the call: the three selectors, the microphone's level, the notes.
ColumnLayout {
    id: panel
    required property MeetingRoomConnection connection
    // CallPrefs fields
    readonly property var prefs: connection.prefs
    spacing: 10

    DeviceList { id: devices }
    MicLevelMeter {
        id: meter
        active: panel.connection.microphoneOn
        deviceId: panel.prefs.audioIn ?? ""
    }

    Label { text: "Micrófono"; color: Theme.chromeText; font.weight: Font.Medium }
    DeviceSelector {
        Layout.fillWidth: true
        label: "Micrófono"
        entries: devices.microphones
        current: panel.prefs.audioIn ?? ""
        onChosen: id => panel.connection.switchDevice("microphone", id)
    }
    LevelBar { segments: panel.connection.microphoneOn ? meter.segments : 0 }
    Label {
        Layout.fillWidth: true
        wrapMode: Text.WordWrap
        color: Theme.chromeText
        opacity: 0.7
        font.pixelSize: Theme.fontCaption
        text: panel.connection.microphoneOn ? "Habla para ver el nivel." : "Activa el micrófono para probarlo."
    }

    Label { text: "Cámara"; color: Theme.chromeText; font.weight: Font.Medium }
    DeviceSelector {
        Layout.fillWidth: true
        label: "Cámara"
        entries: devices.cameras
        current: panel.prefs.videoIn ?? ""
        onChosen: id => panel.connection.switchDevice("camera", id)
    }

    Label { visible: devices.outputChoice; text: "Altavoz"; color: Theme.chromeText; font.weight: Font.Medium }
    DeviceSelector {
        visible: devices.outputChoice
        Layout.fillWidth: true
        label: "Altavoz"
        entries: devices.speakers
        current: panel.prefs.audioOut ?? ""
        onChosen: id => panel.connection.switchDevice("speaker", id)
    }
    Label {
        visible: !devices.outputChoice
        Layout.fillWidth: true
        wrapMode: Text.WordWrap
        color: Theme.chromeText
        text: "El altavoz es el elegido en el sistema (este equipo no permite cambiarlo desde la app)."
    }
    Label {
        Layout.fillWidth: true
        wrapMode: Text.WordWrap
        color: Theme.chromeText
        opacity: 0.7
        font.pixelSize: Theme.fontCaption
        text: "Cancelación de eco, supresión de ruido y control automático de volumen activados. Si conectas o desconectas auriculares, KORVI cambia de dispositivo sin cortar la llamada."
    }
    Item { Layout.fillHeight: true }
}
