import QtQuick
import Korvi.Ui

// A status pill: primary, warning, success or muted on its soft background.
Rectangle {
    id: badge
    property string text
    property string tone: "primary"
    readonly property color toneColor: tone === "warning" ? Theme.warning
                                     : tone === "success" ? Theme.emerald
                                     : tone === "muted" ? Theme.muted : Theme.primary
    implicitWidth: label.implicitWidth + 20
    implicitHeight: 24
    radius: 12
    color: tone === "muted" ? Theme.surface2 : tone === "primary" ? Theme.primarySoft
         : Qt.rgba(toneColor.r, toneColor.g, toneColor.b, Theme.dark ? 0.2 : 0.12)
    Accessible.role: Accessible.StaticText
    Accessible.name: text
    Text {
        id: label
        anchors.centerIn: parent
        text: badge.text
        color: badge.toneColor
        font.family: Theme.fontFamily
        font.pixelSize: Theme.fontSmall
        font.weight: Font.DemiBold
        textFormat: Text.PlainText
    }
}
