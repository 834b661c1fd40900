import QtQuick
import Korvi.Ui
import Korvi.Router
import Korvi.Org
import Korvi.Files

// The Files screen as the frame hosts it: with the roster, the router and the dialog host.
Item {
    width: 1440
    height: 900
    property alias router: router
    property alias screen: screen
    Router { id: router; Component.onCompleted: navigate("/archivos") }
    PeopleRoster { id: roster }
    Rectangle { anchors.fill: parent; color: Theme.bg }
    FileBrowser { id: screen; anchors.fill: parent; router: router }
    DialogHost {}
}
