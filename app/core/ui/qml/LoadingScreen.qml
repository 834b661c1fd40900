import QtQuick
import Korvi.Ui

// Shown while the account context loads: the mark, a spinner and what is happening, centred.
Rectangle {
    id: root
    property string status: ""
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
        Label {
            visible: root.status !== ""
            text: root.status
            muted: true
            anchors.horizontalCenter: parent.horizontalCenter
            Accessible.role: Accessible.StatusBar
        }
    }
}
