import QtQuick
import Korvi.Ui

// Inline message: tone danger (default), info or success.
Rectangle {
    id: root
    property string text
    property string tone: "danger"
    readonly property color toneColor: tone === "success" ? Theme.primary
                                     : tone === "info" ? Theme.primary : Theme.danger

    visible: text !== ""
    implicitWidth: 320
    implicitHeight: Math.max(44, label.implicitHeight + 24)
    radius: Theme.radiusControl
    color: tone === "danger" ? Theme.dangerSoft : tone === "success" ? Theme.primarySoft : Theme.surface2
    border.color: tone === "danger" ? Qt.rgba(Theme.danger.r, Theme.danger.g, Theme.danger.b, 0.28)
                : tone === "success" ? Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.25)
                : Theme.border

    Accessible.role: Accessible.AlertMessage
    Accessible.name: text

    Icon {
        id: icon
        x: 12
        y: 13
        name: root.tone === "success" ? "check-circle" : root.tone === "info" ? "info" : "alert-circle"
        size: 18
        color: root.toneColor
    }
    Text {
        id: label
        anchors.left: icon.right
        anchors.leftMargin: 10
        anchors.right: parent.right
        anchors.rightMargin: 14
        anchors.verticalCenter: parent.verticalCenter
        text: root.text
        color: root.tone === "danger" ? Theme.danger : Theme.text
        font.family: Theme.fontFamily
        font.pixelSize: Theme.fontCaption + 0.5
        font.weight: root.tone === "danger" ? Font.Medium : Font.Normal
        lineHeight: 1.1
        wrapMode: Text.Wrap
        textFormat: Text.PlainText
    }
}
