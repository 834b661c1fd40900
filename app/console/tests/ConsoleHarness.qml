import QtQuick
import Korvi.Ui
import Korvi.Router
import Korvi.Console

// The console as the frame hosts it: with the router and the dialog host.
Item {
    width: 1440
    height: 900
    property alias router: router
    Router { id: router; Component.onCompleted: navigate("/superadmin") }
    Rectangle { anchors.fill: parent; color: Theme.bg }
    PlatformConsole { anchors.fill: parent; router: router }
    DialogHost {}
}
