import QtQuick
import QtQuick.Templates as T
import Korvi.Ui

// Thin scroll bar that shows while scrolling or hovered.
T.ScrollBar {
    id: control
    implicitWidth: 10
    implicitHeight: 10
    padding: 2
    minimumSize: 0.08
    visible: policy !== T.ScrollBar.AlwaysOff && size < 1.0
    contentItem: Rectangle {
        implicitWidth: 6
        implicitHeight: 6
        radius: 3
        color: Theme.muted
        opacity: control.pressed ? 0.7 : control.hovered ? 0.55 : control.active ? 0.4 : 0.0
        Behavior on opacity { NumberAnimation { duration: 160 } }
    }
}
