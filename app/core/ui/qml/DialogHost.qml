import QtQuick
import Korvi.Ui

// Place once in the window, above the content: shows the app-wide confirm dialog and toasts.
Item {
    id: host
    anchors.fill: parent

    ConfirmDialog {}
    ToastStack {}

    // The window is going away: nobody is left to answer or read them.
    Component.onDestruction: {
        DialogService.cancelAll();
        DialogService.toasts.clear();
    }
}
