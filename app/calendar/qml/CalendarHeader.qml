pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Korvi.Ui
import Korvi.Calendar

// "Nuevo evento", "Hoy", previous/next, the title, "Calendarios" with its toggles, the view switch.
RowLayout {
    id: header
    required property CalendarModel model
    signal newEvent()
    spacing: 8

    Button { text: "Nuevo evento"; iconName: "plus"; onClicked: header.newEvent() }
    Button { text: "Hoy"; variant: "secondary"; onClicked: header.model.today() }
    IconButton { iconName: "chevron-left"; label: "Anterior"; onClicked: header.model.previous() }
    IconButton { iconName: "chevron-right"; label: "Siguiente"; onClicked: header.model.next() }
    Label {
        Layout.fillWidth: true
        text: header.model.title
        font.pixelSize: Theme.fontHeading
        font.weight: Font.Bold
        // A narrow window shrinks the title before cutting it.
        fontSizeMode: Text.HorizontalFit
        minimumPixelSize: Theme.fontBody
        elide: Text.ElideRight
        Accessible.role: Accessible.Heading
        Accessible.name: text
    }
    Item {
        implicitWidth: calendars.implicitWidth
        implicitHeight: calendars.implicitHeight
        Button {
            id: calendars
            text: "Calendarios"
            variant: "secondary"
            iconName: "layers"
            onClicked: popover.toggle()
        }
        Badge { count: header.model.pendingCount; chrome: false; anchors { right: parent.right; top: parent.top; margins: -4 } }
        Popover {
            id: popover
            label: "Calendarios"
            align: "end"
            Column {
                padding: 8
                spacing: 6
                HoverHandler { onHoveredChanged: if (!hovered) popover.close() }
                CheckRow { text: "Mi calendario"; checked: header.model.showPersonal; onToggled: on => header.model.showPersonal = on }
                CheckRow { text: header.model.orgCalendarLabel; checked: header.model.showOrg; onToggled: on => header.model.showOrg = on }
                CheckRow { text: header.model.invitationsLabel; checked: header.model.showInvited; onToggled: on => header.model.showInvited = on }
            }
        }
    }
    Row {
        spacing: 4
        Repeater {
            model: [{ key: "day", label: "Día" }, { key: "week", label: "Semana" }, { key: "month", label: "Mes" }]
            delegate: Button {
                required property var modelData
                text: modelData.label
                size: "small"
                variant: header.model.view === modelData.key ? "primary" : "ghost"
                onClicked: header.model.view = modelData.key
            }
        }
    }
}
