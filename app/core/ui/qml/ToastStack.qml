import QtQuick
import QtQuick.Templates as T
import Korvi.Ui

// The toasts of DialogService, stacked at the bottom right above everything else (dialogs
// included): a popup that never takes focus nor closes by itself.
T.Popup {
    id: stack
    readonly property Item host: parent
    visible: DialogService.toasts.count > 0
    x: host ? host.width - width - 20 - DialogService.toasts.rightInset : 0
    y: host ? host.height - height - 20 - DialogService.toasts.bottomInset : 0
    z: 10000
    padding: 0
    focus: false
    modal: false
    dim: false
    closePolicy: T.Popup.NoAutoClose
    implicitWidth: column.implicitWidth
    implicitHeight: column.implicitHeight

    contentItem: Column {
        id: column
        spacing: 10

        Repeater {
            model: DialogService.toasts
            delegate: Rectangle {
                id: toast
                required property int toastId
                required property string text
                required property string tone
                required property string actionLabel
                required property bool hasAction
                readonly property color ink: tone === "success" ? Theme.chromeText
                                           : tone === "danger" ? Theme.dangerContrast : Theme.text

                anchors.right: parent ? parent.right : undefined
                width: Math.min(420, Math.max(300, message.implicitWidth + 70 + (hasAction ? actionButton.width + 8 : 0)))
                height: Math.max(52, message.implicitHeight + 30)
                radius: Theme.radiusPopup
                color: tone === "success" ? Theme.chrome : tone === "danger" ? Theme.danger : Theme.surface
                border.width: tone === "info" ? 1 : 0
                border.color: Theme.border

                Accessible.role: Accessible.AlertMessage
                Accessible.name: text

                Shadow {
                    anchors.fill: parent
                    radius: parent.radius
                    depth: 2
                    z: -1
                }
                Icon {
                    id: glyph
                    x: 16
                    anchors.verticalCenter: parent.verticalCenter
                    name: toast.tone === "success" ? "check-circle" : toast.tone === "danger" ? "alert-circle" : "info"
                    size: 18
                    color: toast.tone === "success" ? Theme.accent : toast.tone === "danger" ? Theme.dangerContrast : Theme.primary
                }
                Text {
                    id: message
                    anchors.left: glyph.right
                    anchors.leftMargin: 12
                    anchors.right: toast.hasAction ? actionButton.left : parent.right
                    anchors.rightMargin: toast.hasAction ? 8 : 18
                    anchors.verticalCenter: parent.verticalCenter
                    text: toast.text
                    color: toast.ink
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.fontBody - 0.5
                    font.weight: Font.Medium
                    wrapMode: Text.Wrap
                    textFormat: Text.PlainText
                }
                T.Button {
                    id: actionButton
                    visible: toast.hasAction
                    text: toast.actionLabel
                    anchors.right: parent.right
                    anchors.rightMargin: 10
                    anchors.verticalCenter: parent.verticalCenter
                    implicitHeight: 32
                    implicitWidth: actionText.implicitWidth + 22
                    hoverEnabled: true
                    Accessible.role: Accessible.Button
                    Accessible.name: text
                    onClicked: DialogService.toasts.trigger(toast.toastId)
                    Keys.onReturnPressed: clicked()
                    contentItem: Text {
                        id: actionText
                        text: actionButton.text
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                        color: toast.tone === "success" ? Theme.accent : toast.tone === "danger" ? Theme.dangerContrast : Theme.primary
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.fontCaption
                        font.weight: Font.Bold
                        textFormat: Text.PlainText
                    }
                    background: Rectangle {
                        radius: 8
                        color: actionButton.hovered ? Qt.rgba(actionText.color.r, actionText.color.g, actionText.color.b, 0.14) : "transparent"
                    }
                }

                opacity: 0
                Behavior on opacity { NumberAnimation { duration: 160 } }
                Component.onCompleted: opacity = 1
            }
        }
    }
}
