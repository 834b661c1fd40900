import QtQuick
import Korvi.Ui
import Korvi.Shell

// The notice of a downloaded, verified update: restart into it now, or later (it is then
// installed when the window closes).
Rectangle {
    id: notice
    property UpdateService updates: Shell.updates

    visible: updates !== null && updates.ready && !updates.dismissed
    width: 340
    height: content.implicitHeight + 32
    radius: Theme.radiusPopup
    color: Theme.surface
    border.width: 1
    border.color: Theme.border
    z: 9000

    Accessible.role: Accessible.StatusBar
    Accessible.name: title.text

    Shadow {
        anchors.fill: parent
        radius: parent.radius
        depth: 2
        z: -1
    }

    Row {
        id: content
        x: 16
        y: 16
        width: parent.width - 32
        spacing: 12

        Rectangle {
            width: 36
            height: 36
            radius: Theme.radiusControl
            color: Theme.primarySoft
            Icon {
                anchors.centerIn: parent
                name: "download"
                size: 18
                color: Theme.primary
            }
        }

        Column {
            width: content.width - 48 - 32
            spacing: 6

            Text {
                id: title
                width: parent.width
                text: "Nueva versión " + (notice.updates ? notice.updates.version : "") + " lista"
                color: Theme.text
                font.family: Theme.fontFamily
                font.pixelSize: Theme.fontBody
                font.weight: Font.DemiBold
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
            }
            Text {
                width: parent.width
                text: "Reinicia para usarla. Si no, se instalará al cerrar KORVI."
                color: Theme.muted
                font.family: Theme.fontFamily
                font.pixelSize: Theme.fontCaption
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
            }
            Item {
                width: 1
                height: 4
            }
            Button {
                text: notice.updates && notice.updates.installing ? "Instalando…" : "Reiniciar ahora"
                size: "small"
                busy: notice.updates !== null && notice.updates.installing
                enabled: !busy
                onClicked: notice.updates.restartNow()
            }
        }
    }

    IconButton {
        anchors.top: parent.top
        anchors.right: parent.right
        anchors.margins: 6
        boxSize: 28
        iconSize: 16
        iconName: "x"
        label: "Más tarde"
        enabled: notice.updates !== null && !notice.updates.installing
        onClicked: notice.updates.dismiss()
    }
}
