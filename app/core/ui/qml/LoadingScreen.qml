import QtQuick
import Korvi.Ui

// Shown while the account context loads: the mark and a spinner, centred.
Rectangle {
    id: root
    color: Theme.bg
    // The whole screen moves the window when dragged.
    DragHandler {
        target: null
        onActiveChanged: if (active && root.Window.window) root.Window.window.startSystemMove()
    }
    Column {
        anchors.centerIn: parent
        spacing: 24
        Logo {
            markOnly: true
            markWidth: 72
            anchors.horizontalCenter: parent.horizontalCenter
        }
        Spinner {
            size: 28
            anchors.horizontalCenter: parent.horizontalCenter
        }
    }
}
