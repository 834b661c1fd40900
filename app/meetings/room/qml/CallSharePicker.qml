pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Korvi.Ui
import Korvi.Meetings

// The choice of what to share once a mode is picked: every screen and window with its picture,
// never this program's own window. Closing it without a choice shares nothing, silently.
Modal {
    id: picker
    required property MeetingRoomConnection connection
    property string mode: "detail"
    property var sources: []
    title: "Elige qué compartir"
    preferredWidth: 720

    function choose(mode) {
        picker.mode = mode;
        picker.sources = picker.connection.shareSources();
        open();
    }

    Label {
        Layout.fillWidth: true
        visible: picker.sources.length === 0
        text: "No hay pantallas ni ventanas que compartir."
        color: Theme.muted
    }
    GridLayout {
        Layout.fillWidth: true
        columns: 3
        columnSpacing: 12
        rowSpacing: 12
        Repeater {
            model: picker.sources
            delegate: T.Button {
                id: choice
                required property var modelData
                Layout.fillWidth: true
                Layout.preferredWidth: 200
                implicitHeight: thumb.height + caption.implicitHeight + 24
                hoverEnabled: true
                focusPolicy: Qt.StrongFocus
                Accessible.role: Accessible.Button
                Accessible.name: "Compartir " + modelData.title
                onClicked: {
                    picker.close();
                    picker.connection.startShare(picker.mode, modelData.key);
                }
                Keys.onReturnPressed: clicked()
                contentItem: Column {
                    spacing: 8
                    Rectangle {
                        id: thumb
                        width: parent.width
                        height: Math.round(width * 9 / 16)
                        radius: 8
                        color: Theme.surface2
                        clip: true
                        Image {
                            anchors.fill: parent
                            anchors.margins: 2
                            fillMode: Image.PreserveAspectFit
                            source: choice.modelData.thumbnail
                            asynchronous: true
                        }
                    }
                    RowLayout {
                        id: caption
                        width: parent.width
                        spacing: 6
                        Icon {
                            name: choice.modelData.kind === "screen" ? "monitor" : "app-window"
                            size: 15
                            color: Theme.muted
                        }
                        Label {
                            Layout.fillWidth: true
                            text: choice.modelData.title
                            elide: Text.ElideRight
                            font.pixelSize: Theme.fontCaption
                        }
                    }
                }
                leftPadding: 8; rightPadding: 8; topPadding: 8; bottomPadding: 8
                background: Rectangle {
                    radius: Theme.radiusControl
                    color: choice.hovered ? Theme.surface2 : "transparent"
                    border.width: choice.visualFocus ? 2 : 1
                    border.color: choice.visualFocus ? Theme.accent : Theme.border
                }
            }
        }
    }
    footer: [
        Button {
            text: "Cancelar"
            variant: "secondary"
            onClicked: picker.close()
        }
    ]
}
