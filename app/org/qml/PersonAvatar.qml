import QtQuick
import Korvi.Ui
import Korvi.Org

// A person's avatar by user id: name and picture from the roster ("Usuario" when the id is
// not in it), and, when asked, the presence dot.
Avatar {
    id: root
    property string userId
    property bool showPresence: false
    readonly property PeopleRoster roster: People.roster
    readonly property var person: roster && roster.revision >= 0 ? roster.byId(userId) : ({})
    readonly property string avatarPath: person.avatar_path || ""

    size: 32
    name: person.full_name || "Usuario"
    source: roster && avatarPath !== "" && roster.avatarRevision >= 0 ? roster.avatarUrl(avatarPath) : ""
    presence: showPresence ? (roster && roster.revision >= 0 ? roster.presenceOf(userId) : "offline") : ""
}
