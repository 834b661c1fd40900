pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Korvi.Ui
import Korvi.Meetings

// The call's controls: view and quality on the left; microphone, camera, screen, devices,
// leaving and ending in the centre; guests, people and chat on the right.
Item {
    id: bar
    required property MeetingRoomConnection connection
    required property string panel
    required property string mode
    required property int unread
    required property int waitingGuests
    // "Ctrl" here, "⌘" on macOS.
    required property string mod
    signal panelToggled(string name)
    signal modeToggled()
    signal leaveRequested()
    signal endRequested()
    implicitHeight: Theme.controlLarge + 24

    function shortcutTip(label, key) {
        return label + " (" + bar.mod + "⇧" + key + ")";
    }
    // korvi-share-toggle: stops a share, else opens or closes the menu.
    function shareToggle() {
        if (!bar.connection.shareAvailable)
            return;
        if (bar.connection.sharing)
            bar.connection.stopShare();
        else
            shareMenu.toggle();
    }

    CallSharePicker {
        id: sharePicker
        connection: bar.connection
    }

    RowLayout {
        anchors { left: parent.left; verticalCenter: parent.verticalCenter; leftMargin: 16 }
        spacing: 10
        CallControl {
            iconName: bar.mode === "grid" ? "maximize" : "layers"
            label: bar.mode === "grid" ? "Cambiar a vista de orador" : "Cambiar a vista de galería"
            onClicked: bar.modeToggled()
        }
        CallControl {
            iconName: "activity"
            label: "Calidad de la llamada"
            active: bar.panel === "quality"
            onClicked: bar.panelToggled("quality")
        }
    }

    RowLayout {
        anchors.centerIn: parent
        spacing: 10
        CallControl {
            iconName: bar.connection.microphoneOn ? "mic" : "mic-off"
            label: bar.connection.microphoneOn ? "Silenciar micrófono" : "Activar micrófono"
            tip: bar.shortcutTip(label, "A")
            danger: !bar.connection.microphoneOn
            onClicked: bar.connection.setMicrophone(!bar.connection.microphoneOn)
        }
        CallControl {
            iconName: bar.connection.cameraOn ? "video" : "video-off"
            label: bar.connection.cameraOn ? "Apagar cámara" : "Encender cámara"
            tip: bar.shortcutTip(label, "V")
            danger: !bar.connection.cameraOn
            onClicked: bar.connection.setCamera(!bar.connection.cameraOn)
        }
        Item {
            id: share
            implicitWidth: bar.connection.shareAvailable ? shareRow.implicitWidth : shareOff.implicitWidth
            implicitHeight: Theme.controlLarge
            // No capture path on this system.
            CallControl {
                id: shareOff
                visible: !bar.connection.shareAvailable
                enabled: false
                iconName: "monitor-up"
                label: "Compartir pantalla (no disponible en este sistema)"
                tip: ""
            }
            // A disabled button gets no hover: the tooltip hangs on this wrapper.
            HoverHandler { id: shareHover; enabled: !bar.connection.shareAvailable }
            ToolTip {
                y: -height - 8
                text: "Este sistema no permite compartir pantalla desde la app"
                visible: shareHover.hovered && !bar.connection.shareAvailable
            }
            Row {
                id: shareRow
                visible: bar.connection.shareAvailable
                spacing: 4
                CallControl {
                    visible: !bar.connection.sharing
                    iconName: "monitor-up"
                    label: "Compartir pantalla"
                    tip: bar.shortcutTip(label, "S")
                    active: shareMenu.visible
                    busy: bar.connection.shareBusy
                    onClicked: shareMenu.toggle()
                }
                CallControl {
                    visible: bar.connection.sharing
                    iconName: "monitor-off"
                    label: "Dejar de compartir"
                    tip: bar.shortcutTip(label, "S")
                    active: true
                    onClicked: bar.connection.stopShare()
                }
                CallControl {
                    visible: bar.connection.sharing
                    iconName: "chevron-up"
                    label: "Cambiar lo que compartes"
                    active: shareMenu.visible
                    busy: bar.connection.shareBusy
                    onClicked: shareMenu.toggle()
                }
            }
            CallShareMenu {
                id: shareMenu
                connection: bar.connection
                onModeChosen: mode => {
                    shareMenu.close();
                    sharePicker.choose(mode);
                }
            }
        }
        CallControl {
            iconName: "settings"
            label: "Audio y video"
            active: bar.panel === "devices"
            onClicked: bar.panelToggled("devices")
        }
        CallControl {
            wide: true
            danger: true
            iconName: "phone-off"
            label: "Salir"
            caption: "Salir"
            onClicked: bar.leaveRequested()
        }
        CallControl {
            visible: bar.connection.isHost
            wide: true
            danger: true
            iconName: "x"
            label: "Finalizar para todos"
            caption: "Finalizar para todos"
            onClicked: bar.endRequested()
        }
    }

    RowLayout {
        anchors { right: parent.right; verticalCenter: parent.verticalCenter; rightMargin: 16 }
        spacing: 10
        CallControl {
            visible: bar.connection.isHost
            iconName: "user-plus"
            label: "Invitados externos"
            active: bar.panel === "guests"
            badgeCount: bar.waitingGuests
            onClicked: bar.panelToggled("guests")
        }
        CallControl {
            iconName: "users"
            label: "Participantes"
            active: bar.panel === "people"
            badgeCount: bar.connection.participants.count > 1 ? bar.connection.participants.count : 0
            onClicked: bar.panelToggled("people")
        }
        CallControl {
            iconName: "message-square"
            label: "Chat"
            active: bar.panel === "chat"
            badgeCount: bar.unread
            onClicked: bar.panelToggled("chat")
        }
    }
}
