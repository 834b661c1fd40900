import QtQuick
import Korvi.Ui
import Korvi.Router
import Korvi.Org
import Korvi.Calendar

// The Calendar screen as the frame hosts it: with the roster, the router and the dialog host.
Item {
    width: 1280
    height: 860
    property alias router: router
    property alias page: page
    Router { id: router; Component.onCompleted: navigate("/calendario") }
    PeopleRoster { id: roster }
    Rectangle { anchors.fill: parent; color: Theme.bg }
    CalendarPage { id: page; anchors.fill: parent; router: router }
    DialogHost {}
}
