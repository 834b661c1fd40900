import QtQuick
import Korvi.Ui
import Korvi.Router
import Korvi.Profile

// The profile screen as the frame hosts it: with the router and the dialog host.
Item {
    width: 1440
    height: 900
    property alias router: router
    property alias screen: screen
    Router { id: router; Component.onCompleted: navigate("/perfil") }
    Rectangle { anchors.fill: parent; color: Theme.bg }
    ProfileScreen { id: screen; anchors.fill: parent; router: router }
    DialogHost {}
}
