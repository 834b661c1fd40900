import QtQuick
import Korvi.Ui
import Korvi.Router
import Korvi.Profile

// "Mi perfil" at /perfil: the profile form, the password and the user's own sessions, in a
// column at most 880 pixels wide.
Item {
    id: screen
    required property Router router
    readonly property alias page: profilePage

    ProfilePage { id: profilePage }

    Flickable {
        id: flick
        anchors.fill: parent
        contentWidth: width
        contentHeight: column.implicitHeight + 56
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        Column {
            id: column
            width: Math.min(880, flick.width - 56)
            x: (flick.width - width) / 2
            y: 28
            spacing: 20

            Text {
                text: "Mi perfil"
                color: Theme.text
                font.family: Theme.fontFamily
                font.pixelSize: Theme.fontHeading
                font.weight: Font.Bold
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            ProfileFormCard { width: parent.width; page: profilePage }
            PasswordCard { width: parent.width; page: profilePage }
            SessionsCard { width: parent.width; page: profilePage }
        }
    }
}
