import QtQuick
import Korvi.Ui
import Korvi.Router
import Korvi.Meetings

// /reuniones (list), /reuniones/:id (details) and /reuniones/:id/sala (the room).
Item {
    id: screen
    required property Router router
    readonly property var segments: router.path.split("/").filter(s => s !== "")
    readonly property string meetingId: segments.length >= 2 ? segments[1] : ""
    readonly property bool inRoom: segments.length >= 3 && segments[2] === "sala"

    Loader {
        anchors.fill: parent
        sourceComponent: screen.inRoom ? roomPage : screen.meetingId !== "" ? detailsPage : listPage
    }
    Component { id: listPage; MeetingsListPage { router: screen.router } } // qmllint disable unqualified
    Component { id: detailsPage; MeetingDetailsPage { router: screen.router; meetingId: screen.meetingId } } // qmllint disable unqualified
    Component {
        id: roomPage
        MeetingRoom {
            router: screen.router // qmllint disable unqualified
            meetingId: screen.meetingId // qmllint disable unqualified
            audioOnly: screen.router.queryValue("audio") === "1" // qmllint disable unqualified
        }
    }
}
