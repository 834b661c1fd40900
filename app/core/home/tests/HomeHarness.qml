import QtQuick
import Korvi.Ui
import Korvi.Router
import Korvi.Home

// The start screen as the frame hosts it: with the router and the dialog host.
Item {
    width: 1440
    height: 900
    property alias router: router
    property alias screen: screen
    Router { id: router; Component.onCompleted: navigate("/") }
    Rectangle { anchors.fill: parent; color: Theme.bg }
    HomeScreen { id: screen; anchors.fill: parent; router: router }
    DialogHost {}
}
