import QtQuick
import QtQuick.Window
import Korvi.Ui
import Korvi.Frame

// The UI layer's start page. The window itself is configured by the shell.
Window {
    id: window
    objectName: "main"
    title: "KORVI Workspace"
    visible: false

    Root {
        anchors.fill: parent
    }

    UpdateNotice {
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 20
    }

    // App-wide confirm dialog and toasts, above every screen.
    DialogHost {}
}
