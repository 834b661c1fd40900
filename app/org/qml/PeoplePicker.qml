pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Templates as T
import Korvi.Ui
import Korvi.Org

// Search and choose people of the roster. `chosen` holds the chosen ids; `changed(ids)`
// reports every change.
Column {
    id: picker
    property alias chosen: candidates.chosen
    property alias multiple: candidates.multiple
    property alias excludeSelf: candidates.excludeSelf
    property alias excludeIds: candidates.excludeIds
    property alias maxShown: candidates.maxShown
    property alias search: searchField.text
    signal changed(var ids)

    spacing: 8
    width: parent ? parent.width : 420

    PeoplePickerModel {
        id: candidates
        roster: People.roster
        search: searchField.text
        onChosenChanged: picker.changed(chosen)
    }

    TextInput {
        id: searchField
        width: parent.width
        iconName: "search"
        placeholderText: "Buscar por nombre, correo o cargo"
        label: "Buscar por nombre, correo o cargo"
    }

    Rectangle {
        width: parent.width
        height: Math.min(280, Math.max(list.contentHeight, empty.implicitHeight + 24)) + 2
        radius: Theme.radiusControl
        color: Theme.surface
        border.color: Theme.border

        ListView {
            id: list
            anchors.fill: parent
            anchors.margins: 1
            clip: true
            model: candidates
            boundsBehavior: Flickable.StopAtBounds
            T.ScrollBar.vertical: ScrollBar {}
            delegate: T.ItemDelegate {
                id: row
                required property string userId
                required property string fullName
                required property string subtitle
                required property string presence
                required property bool chosen
                width: ListView.view.width
                height: 48
                hoverEnabled: true
                Accessible.role: Accessible.CheckBox
                Accessible.name: fullName
                Accessible.checked: chosen
                onClicked: candidates.toggle(userId)
                Keys.onSpacePressed: candidates.toggle(userId)
                background: Rectangle { color: row.hovered || row.chosen ? Theme.surface2 : "transparent" }
                contentItem: Item {
                    PersonAvatar {
                        id: avatar
                        x: 10
                        anchors.verticalCenter: parent.verticalCenter
                        userId: row.userId
                        size: 30
                        showPresence: true
                    }
                    Column {
                        anchors { left: avatar.right; leftMargin: 10; right: check.left; rightMargin: 10; verticalCenter: parent.verticalCenter }
                        Label { width: parent.width; text: row.fullName; font.weight: Font.DemiBold }
                        Label { width: parent.width; text: row.subtitle; muted: true; font.pixelSize: Theme.fontSmall }
                    }
                    Rectangle {
                        id: check
                        width: 18; height: 18; radius: 5
                        anchors { right: parent.right; rightMargin: 12; verticalCenter: parent.verticalCenter }
                        color: row.chosen ? Theme.primary : "transparent"
                        border.color: row.chosen ? Theme.primary : Theme.border
                        border.width: 1.5
                        Icon { anchors.centerIn: parent; visible: row.chosen; name: "check"; size: 13; color: Theme.primaryContrast }
                    }
                }
            }
        }
        Label {
            id: empty
            anchors.centerIn: parent
            visible: candidates.count === 0
            text: "Nadie coincide con la búsqueda."
            muted: true
        }
    }

    Label {
        visible: text !== ""
        text: candidates.selectedText
        muted: true
        font.pixelSize: Theme.fontSmall
    }
}
