import QtQuick
import Korvi.Ui
import Korvi.Router
import Korvi.Org
import Korvi.Admin

// The administration screen as the frame hosts it, with the roster, the router, the dialog
// host and the app-wide person card.
Item {
    id: harness
    width: 1440
    height: 900
    property alias router: router
    property alias roster: roster
    property alias personHost: personHost
    Router { id: router; Component.onCompleted: navigate("/admin") }
    PeopleRoster { id: roster }
    Rectangle { anchors.fill: parent; color: Theme.bg }
    AdminScreen { anchors.fill: parent; router: router }
    PersonDialogHost { id: personHost; onNavigate: route => router.navigate(route) }
    DialogHost {}
}
