import QtQuick
import Korvi.Ui

// The frame shared by inputs: surface, border, focus ring in primary, danger when invalid.
Rectangle {
    id: frame
    required property var control // an input, text area or choice list
    readonly property bool focused: control.activeFocus || (control.popupOpen ?? false)
    implicitHeight: Theme.controlMedium
    radius: Theme.radiusControl
    color: control.enabled ? Theme.surface : Theme.surface2
    border.width: 1
    border.color: control.invalid ? Theme.danger
                : focused ? Theme.primary
                : control.hovered ? Qt.darker(Theme.border, Theme.dark ? 0.7 : 1.15) : Theme.border
    Rectangle {
        anchors.fill: parent
        anchors.margins: -3
        radius: parent.radius + 3
        color: "transparent"
        border.width: 3
        border.color: frame.control.invalid ? Theme.danger : Theme.primary
        opacity: Theme.dark ? 0.35 : 0.18
        visible: frame.focused
    }
}
