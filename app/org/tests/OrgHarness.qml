import QtQuick
import Korvi.Ui
import Korvi.Router
import Korvi.Org

// The Equipos and Organización screens as the frame hosts them: rebuilt when the section
// changes, with the roster, the router and the dialog host.
Item {
    id: harness
    width: 1440
    height: 900
    property alias router: router
    property alias roster: roster
    readonly property Item screen: section.item
    Router { id: router; Component.onCompleted: navigate("/equipos") }
    PeopleRoster { id: roster }
    Rectangle { anchors.fill: parent; color: Theme.bg }
    Loader {
        id: section
        anchors.fill: parent
        property string key: router.section
        onKeyChanged: { sourceComponent = undefined; sourceComponent = key === "organizacion" ? organization : teams; }
        sourceComponent: teams
    }
    Component { id: teams; TeamsScreen { router: harness.router } }
    Component { id: organization; OrganizationScreen { router: harness.router } }
    DialogHost {}
}
