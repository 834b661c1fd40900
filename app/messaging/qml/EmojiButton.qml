import QtQuick
import QtQuick.Templates as T
import Korvi.Ui
import Korvi.Messaging

// A 32-pixel button showing one emoji; its label is the accessible name and the tooltip.
T.Button {
    id: control
    property string emoji
    property string label
    implicitWidth: 32
    implicitHeight: 32
    hoverEnabled: true
    Accessible.role: Accessible.Button
    Accessible.name: label
    background: Rectangle {
        radius: Theme.radiusSmall
        color: control.hovered ? Theme.surface2 : "transparent"
    }
    contentItem: Text {
        text: control.emoji
        font: MessageContent.font(18)
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
    ToolTip { visible: control.hovered; text: control.label }
}
