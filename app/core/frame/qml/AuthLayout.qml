pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import QtQuick.Shapes
import Korvi.Ui

// Shared layout of the sign-in screens: a dark side panel and a form column at
// 1024 px and wider; below that the side panel hides and the logo tops the form.
Rectangle {
    id: root
    property string title
    property string subtitle
    property string error
    default property alias form: formColumn.data
    readonly property bool wide: width >= 1024

    color: Theme.bg

    function startMove() {
        if (root.Window.window)
            root.Window.window.startSystemMove();
    }

    Rectangle {
        id: side
        visible: root.wide
        width: visible ? Math.max(420, root.width - 560) : 0
        anchors { left: parent.left; top: parent.top; bottom: parent.bottom }
        color: Theme.chrome
        clip: true

        DragHandler { target: null; onActiveChanged: if (active) root.startMove() }

        // The waves fill the space under the feature lines (at least the lower 38 %), so a
        // short window never draws them over the text.
        Item {
            id: waves
            y: Math.min(side.height - 90, Math.max(pitch.y + pitch.implicitHeight + 12, side.height * 0.62))
            width: side.width
            height: side.height - y
            Shape {
                anchors.fill: parent
                ShapePath {
                    strokeColor: "transparent"
                    fillColor: Theme.accent
                    startX: 0; startY: waves.height * 0.42
                    PathCubic { x: waves.width; y: waves.height * 0.21
                                control1X: waves.width * 0.35; control1Y: 0
                                control2X: waves.width * 0.65; control2Y: waves.height * 0.63 }
                    PathLine { x: waves.width; y: waves.height }
                    PathLine { x: 0; y: waves.height }
                }
                ShapePath {
                    strokeColor: "transparent"
                    fillColor: Theme.primary
                    startX: 0; startY: waves.height * 0.63
                    PathCubic { x: waves.width; y: waves.height * 0.47
                                control1X: waves.width * 0.40; control1Y: waves.height * 0.89
                                control2X: waves.width * 0.70; control2Y: waves.height * 0.26 }
                    PathLine { x: waves.width; y: waves.height }
                    PathLine { x: 0; y: waves.height }
                }
            }
        }

        ColumnLayout {
            id: pitch
            anchors { left: parent.left; right: parent.right; top: parent.top; margins: 56 }
            anchors.topMargin: 64
            spacing: 0
            Logo { light: true }
            Item { Layout.preferredHeight: 72 }
            Text {
                Layout.fillWidth: true
                Layout.maximumWidth: 460
                text: "Tu empresa, conectada en un solo lugar."
                wrapMode: Text.WordWrap
                color: Theme.chromeText
                font.family: Theme.fontFamily
                font.pixelSize: Theme.fontDisplay + 6
                font.weight: Font.Bold
                lineHeight: 1.1
            }
            Item { Layout.preferredHeight: 16 }
            Text {
                Layout.fillWidth: true
                Layout.maximumWidth: 420
                text: "Mensajería, calendario, reuniones y organización de equipos con seguridad empresarial."
                wrapMode: Text.WordWrap
                color: Theme.chromeText
                opacity: 0.8
                font.family: Theme.fontFamily
                font.pixelSize: Theme.fontLarge
                lineHeight: 1.3
            }
            Item { Layout.preferredHeight: 36 }
            Repeater {
                model: [
                    { icon: "message-circle", text: "Conversaciones y canales en tiempo real" },
                    { icon: "calendar", text: "Calendario personal y empresarial" },
                    { icon: "video", text: "Videollamadas con pantalla compartida" },
                    { icon: "shield", text: "Datos aislados por empresa" }
                ]
                delegate: RowLayout {
                    id: feature
                    required property var modelData
                    Layout.bottomMargin: 14
                    spacing: 12
                    Rectangle {
                        width: 32; height: 32; radius: 10
                        color: Theme.chrome2
                        Icon { anchors.centerIn: parent; name: feature.modelData.icon; size: 17; color: Theme.accent }
                    }
                    Text {
                        text: feature.modelData.text
                        color: Theme.chromeText
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.fontBody
                    }
                }
            }
        }

        Text {
            anchors { left: parent.left; bottom: parent.bottom; margins: 28; leftMargin: 56 }
            text: "© " + new Date().getFullYear() + " KORVI Workspace"
            color: Theme.chromeText
            font.family: Theme.fontFamily
            font.pixelSize: Theme.fontSmall
        }
    }

    Item {
        id: formSide
        anchors { left: side.right; right: parent.right; top: parent.top; bottom: parent.bottom }

        // Window-drag strip across the top of the form column.
        Item {
            anchors { left: parent.left; right: parent.right; top: parent.top }
            height: 40
            DragHandler { target: null; onActiveChanged: if (active) root.startMove() }
        }

        Flickable {
            anchors.fill: parent
            anchors.topMargin: 40
            contentHeight: Math.max(height, block.implicitHeight + 80)
            boundsBehavior: Flickable.StopAtBounds
            clip: true

            ColumnLayout {
                id: block
                width: Math.min(400, formSide.width - 64)
                anchors.horizontalCenter: parent.horizontalCenter
                y: Math.max(24, (parent.height - implicitHeight) / 2 - 20)
                spacing: 0

                Logo { visible: !root.wide; Layout.bottomMargin: 28 }
                Text {
                    Layout.fillWidth: true
                    text: root.title
                    wrapMode: Text.WordWrap
                    color: Theme.text
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.fontDisplay
                    font.weight: Font.Bold
                    Accessible.role: Accessible.Heading
                }
                Text {
                    Layout.fillWidth: true
                    Layout.topMargin: 6
                    visible: root.subtitle !== ""
                    text: root.subtitle
                    wrapMode: Text.WordWrap
                    color: Theme.muted
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.fontLarge
                }
                Item { Layout.preferredHeight: 28 }
                Alert {
                    Layout.fillWidth: true
                    Layout.bottomMargin: 16
                    visible: root.error !== ""
                    text: root.error
                }
                ColumnLayout {
                    id: formColumn
                    Layout.fillWidth: true
                    spacing: 16
                }
            }
        }
    }
}
