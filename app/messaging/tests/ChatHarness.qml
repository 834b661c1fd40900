import QtQuick
import Korvi.Ui
import Korvi.Router
import Korvi.Org
import Korvi.Messaging

// The Chat screen as the frame hosts it: with the roster, the router and the dialog host.
Item {
    width: 1280
    height: 800
    property alias router: router
    Router { id: router; Component.onCompleted: navigate("/chat") }
    PeopleRoster { id: roster }
    Rectangle { anchors.fill: parent; color: Theme.bg }
    ChatScreen { anchors.fill: parent; router: router }
    DialogHost {}
}
