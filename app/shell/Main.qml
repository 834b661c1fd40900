import QtQuick
import QtQuick.Window
import Korvi.Ui

// The UI layer's start page. The window itself is configured by the shell.
Window {
    id: window
    objectName: "main"
    title: "KORVI Workspace"
    visible: false

    LoadingScreen {
        anchors.fill: parent
    }
}
