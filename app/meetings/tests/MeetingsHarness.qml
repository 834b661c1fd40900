import QtQuick
import Korvi.Ui
import Korvi.Router
import Korvi.Org
import Korvi.Meetings

// The meetings screen as the frame hosts it: with the roster, the router and the dialog host.
Item {
    width: 1440
    height: 900
    property alias router: router
    Router { id: router; Component.onCompleted: navigate("/reuniones") }
    PeopleRoster { id: roster }
    Rectangle { anchors.fill: parent; color: Theme.bg }
    MeetingsScreen { anchors.fill: parent; router: router }
    DialogHost {}
}
