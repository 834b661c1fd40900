import QtQuick
import Korvi.Ui
import Korvi.Account
import Korvi.Router
import Korvi.Frame

// The platform console for an administrator without a company: a top bar with the logo,
// the way to onboarding and sign-out, and the console below it.
Rectangle {
    id: screen
    required property Router router
    color: Theme.bg

    Rectangle {
        id: header
        anchors { left: parent.left; right: parent.right; top: parent.top }
        height: 64
        color: Theme.chrome
        DragHandler {
            target: null
            onActiveChanged: if (active && screen.Window.window) screen.Window.window.startSystemMove()
        }
        Logo { light: true; anchors { left: parent.left; leftMargin: 96; verticalCenter: parent.verticalCenter } }
        Row {
            anchors { right: parent.right; rightMargin: 20; verticalCenter: parent.verticalCenter }
            spacing: 10
            Button {
                variant: "secondary"
                size: "small"
                text: "Crear o unirme a una empresa"
                iconName: "building-2"
                onClicked: screen.router.navigate("/")
            }
            Button {
                variant: "secondary"
                size: "small"
                text: "Cerrar sesión"
                iconName: "log-out"
                onClicked: Account.signOut()
            }
        }
    }

    // Loaded by URL: the frame links no feature.
    Loader {
        anchors { left: parent.left; right: parent.right; top: header.bottom; bottom: parent.bottom }
        Component.onCompleted: setSource(FrameActions.sectionScreen("superadmin"), { router: screen.router })
    }
}
