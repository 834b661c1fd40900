pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Templates as T
import Korvi.Ui
import Korvi.Meetings

// The screen-share menu above its button: the two modes, the computer-audio note and what
// comes next. Closes on a press outside it or on Escape.
T.Popup {
    id: menu
    required property MeetingRoomConnection connection
    signal modeChosen(string mode)

    x: parent ? (parent.width - width) / 2 : 0
    y: -height - 12
    width: 360
    implicitHeight: contentItem.implicitHeight + topPadding + bottomPadding
    padding: 14
    focus: true
    closePolicy: T.Popup.CloseOnEscape | T.Popup.CloseOnPressOutsideParent

    function toggle() {
        if (visible)
            close();
        else
            open();
    }

    background: Item {
        Shadow { anchors.fill: parent; radius: Theme.radiusPopup; depth: 2 }
        Rectangle {
            anchors.fill: parent
            radius: Theme.radiusPopup
            color: Theme.surface
            border.color: Theme.border
        }
    }

    contentItem: Column {
        spacing: 8
        Accessible.role: Accessible.PopupMenu
        Accessible.name: heading.text

        Label {
            id: heading
            text: menu.connection.sharing ? "Cambiar lo que compartes" : "Compartir pantalla"
            font.weight: Font.DemiBold
        }
        Repeater {
            model: [
                { mode: "detail", label: "Texto y documentos",
                  hint: "Máxima nitidez (1080p, 15 fps). Presentaciones, hojas de cálculo, código." },
                { mode: "motion", label: "Video y movimiento",
                  hint: "Máxima fluidez (720p, 30 fps). Videos, animaciones, diseño." }
            ]
            delegate: T.ItemDelegate {
                id: row
                required property var modelData
                readonly property bool chosen: menu.connection.shareMode === modelData.mode
                width: parent.width
                enabled: !menu.connection.shareBusy
                hoverEnabled: true
                focusPolicy: Qt.StrongFocus
                padding: 10
                implicitHeight: rowText.implicitHeight + 20
                Accessible.role: Accessible.MenuItem
                Accessible.name: modelData.label
                Accessible.description: modelData.hint
                Accessible.checked: chosen
                onClicked: menu.modeChosen(modelData.mode)
                Keys.onReturnPressed: clicked()
                contentItem: Column {
                    id: rowText
                    spacing: 2
                    opacity: row.enabled ? 1 : 0.5
                    Label {
                        width: parent.width
                        text: row.modelData.label
                        font.weight: Font.Medium
                        color: row.chosen ? Theme.primary : Theme.text
                    }
                    Label {
                        width: parent.width
                        text: row.modelData.hint
                        wrapMode: Text.WordWrap
                        color: Theme.muted
                        font.pixelSize: Theme.fontCaption
                    }
                }
                background: Rectangle {
                    radius: Theme.radiusControl
                    color: row.chosen ? Theme.primarySoft : row.hovered ? Theme.surface2 : "transparent"
                    border.width: row.visualFocus ? 2 : 0
                    border.color: Theme.accent
                }
            }
        }
        Label {
            width: parent.width
            visible: !menu.connection.shareAudioAvailable
            text: "Este sistema no permite compartir el audio del equipo; sólo se comparte la imagen."
            wrapMode: Text.WordWrap
            color: Theme.muted
            font.pixelSize: Theme.fontCaption
        }
        Label {
            width: parent.width
            text: "Después eliges la pantalla completa o una ventana. Tu cámara sigue visible para los demás."
            wrapMode: Text.WordWrap
            color: Theme.muted
            font.pixelSize: Theme.fontCaption
        }
    }
}
