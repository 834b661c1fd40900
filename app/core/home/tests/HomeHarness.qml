import QtQuick
import Korvi.Ui
import Korvi.Router
import Korvi.Notifications
import Korvi.Home

// The start screen as the frame hosts it: with the router, the frame's notifications centre
// and the dialog host.
Item {
    width: 1440
    height: 900
    property alias router: router
    property alias screen: screen
    property alias centre: centre
    Router { id: router; Component.onCompleted: navigate("/") }
    NotificationCentre { id: centre }
    Rectangle { anchors.fill: parent; color: Theme.bg }
    HomeScreen { id: screen; anchors.fill: parent; router: router; notifications: centre }
    DialogHost {}
}
