import QtQuick
import Korvi.Ui
import Korvi.Router
import Korvi.Org
import Korvi.Meetings

// The meeting room as the frame hosts it, on its route, with the dialog host.
Item {
    id: harness
    width: 1440
    height: 900
    property string meetingId
    property alias router: router
    Router { id: router }
    PeopleRoster {}
    Rectangle { anchors.fill: parent; color: Theme.bg }
    Loader {
        anchors.fill: parent
        active: harness.meetingId !== ""
        sourceComponent: MeetingRoom { router: harness.router; meetingId: harness.meetingId }
    }
    DialogHost {}
}
