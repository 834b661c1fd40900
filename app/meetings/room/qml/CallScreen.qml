pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import QtQuick.Window
import Korvi.Ui
import Korvi.Meetings

// The call once connected: header, the reconnecting banner, the stage with the side panel, the
// control bar, the floating "Estás silenciado" button and the call's shortcuts.
Item {
    id: screen
    required property MeetingRoomConnection connection
    signal crashed(string error)
    // "", "chat", "people", "devices", "guests" or "quality"
    property string panel: ""
    property string mode: "grid"
    readonly property string mod: Qt.platform.os === "osx" ? "⌘" : "Ctrl"
    readonly property alias stage: stageModel
    readonly property alias chat: chatModel

    function togglePanel(name) {
        screen.panel = screen.panel === name ? "" : name;
    }
    function toggleMicrophone() {
        screen.connection.setMicrophone(!screen.connection.microphoneOn);
    }
    function toggleCamera() {
        screen.connection.setCamera(!screen.connection.cameraOn);
    }
    // korvi-share-toggle: stops a share, else opens or closes the menu (none while sharing is
    // not available here).
    signal shareToggle()
    onShareToggle: controls.shareToggle()

    CallStage {
        id: stageModel
        room: screen.connection.room
        mode: screen.mode
        stageWidth: stageView.width
        stageHeight: stageView.height
    }
    CallChat {
        id: chatModel
        room: screen.connection.room
        panelOpen: screen.panel === "chat"
    }
    // For hosts, the guests of the meeting are watched for the whole call: one "quiere entrar"
    // toast per arrival and the badge, whether or not their panel is open.
    Loader {
        id: guestWatch
        active: screen.connection.isHost
        visible: false
        source: active ? screen.connection.guestsPanelUrl() : ""
        onLoaded: {
            item.meetingId = screen.connection.meetingId;
            item.meetingTitle = screen.connection.title;
            item.active = true;
        }
    }
    CallQuality {
        id: qualityMonitor
        room: screen.connection.room
        active: screen.panel === "quality"
    }

    // Toasts go over the stage's lower right, above the floating button: never over the control
    // bar nor the side panel (its chat input included).
    readonly property point toastInsets: {
        const w = screen.Window.width, h = screen.Window.height;
        if (!screen.visible || w <= 0 || stageArea.width <= 0)
            return Qt.point(0, 0);
        const corner = stageArea.mapToItem(null, stageArea.width,
            mutedButton.visible ? mutedButton.y - 8 : stageArea.height);
        return Qt.point(Math.max(0, Math.round(w - corner.x)), Math.max(0, Math.round(h - corner.y)));
    }
    Binding { target: DialogService.toasts; property: "rightInset"; value: screen.toastInsets.x }
    Binding { target: DialogService.toasts; property: "bottomInset"; value: screen.toastInsets.y }
    Component.onDestruction: {
        DialogService.toasts.rightInset = 0;
        DialogService.toasts.bottomInset = 0;
    }

    Shortcut {
        sequence: "Ctrl+Shift+A"
        context: Qt.WindowShortcut
        onActivated: screen.toggleMicrophone()
    }
    Shortcut {
        sequence: "Ctrl+Shift+V"
        context: Qt.WindowShortcut
        onActivated: screen.toggleCamera()
    }
    Shortcut {
        sequence: "Ctrl+Shift+S"
        context: Qt.WindowShortcut
        onActivated: screen.shareToggle()
    }

    CallHeader {
        id: header
        anchors { left: parent.left; right: parent.right; top: parent.top; margins: 16 }
        connection: screen.connection
        stage: stageModel
    }

    Rectangle {
        id: banner
        visible: screen.connection.reconnecting
        anchors { left: parent.left; right: parent.right; top: header.bottom; margins: 16 }
        height: visible ? 40 : 0
        radius: Theme.radiusControl
        color: Theme.warning
        Label {
            anchors.centerIn: parent
            text: "Se interrumpió tu conexión. Reconectando… La llamada sigue para los demás."
            color: Theme.text
            Accessible.role: Accessible.AlertMessage
        }
    }

    RowLayout {
        id: body
        anchors { left: parent.left; right: parent.right; top: banner.bottom; bottom: controls.top }
        anchors { leftMargin: 16; rightMargin: 16; topMargin: 16; bottomMargin: 4 }
        spacing: 12
        Item {
            id: stageArea
            Layout.fillWidth: true
            Layout.fillHeight: true
            CallStageView {
                id: stageView
                anchors.fill: parent
                connection: screen.connection
                stage: stageModel
            }
            Button {
                id: mutedButton
                anchors { horizontalCenter: parent.horizontalCenter; bottom: parent.bottom; bottomMargin: 16 }
                visible: !screen.connection.microphoneOn && !screen.connection.reconnecting
                variant: "danger"
                iconName: "mic-off"
                text: "Estás silenciado · " + screen.mod + "⇧A para hablar"
                onClicked: screen.connection.setMicrophone(true)
            }
        }
        CallSidePanel {
            visible: screen.panel !== ""
            Layout.preferredWidth: Theme.panelWidth - 40
            Layout.fillHeight: true
            panel: screen.panel
            connection: screen.connection
            chat: chatModel
            quality: qualityMonitor
            onCloseRequested: screen.panel = ""
        }
    }

    CallControlBar {
        id: controls
        anchors { left: parent.left; right: parent.right; bottom: parent.bottom; bottomMargin: 4 }
        connection: screen.connection
        panel: screen.panel
        mode: screen.mode
        unread: chatModel.unread
        waitingGuests: guestWatch.item ? guestWatch.item.waitingCount : 0 // qmllint disable type
        mod: screen.mod
        onPanelToggled: name => screen.togglePanel(name)
        onModeToggled: screen.mode = screen.mode === "grid" ? "speaker" : "grid"
        onLeaveRequested: screen.connection.leave()
        onEndRequested: Dialogs.confirm("Finalizar para todos", "La llamada terminará para todos los participantes.", "Finalizar", true)
                            .then(ok => { if (ok) screen.connection.endForAll(); })
    }
}
