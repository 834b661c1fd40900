import QtQuick
import Korvi.Ui
import Korvi.Router
import Korvi.Calendar

// The Calendar screen at /calendario: header, the day, week or month view, and the editor and
// details dialogs it opens (also through the `nuevo` and `evento` query keys).
Item {
    id: page
    required property Router router
    readonly property alias model: calendarModel
    readonly property alias editor: editor
    readonly property alias details: details

    CalendarModel {
        id: calendarModel
        router: page.router
        onOpenDetails: occurrence => details.show(occurrence)
        onOpenEditor: (start, askVideo) => editor.openCreate(start, askVideo)
    }

    function showOccurrence(key) {
        const occurrence = calendarModel.occurrence(key);
        if ("key" in occurrence)
            details.show(occurrence);
    }

    CalendarHeader {
        id: header
        model: calendarModel
        anchors { left: parent.left; right: parent.right; top: parent.top; margins: 20 }
        onNewEvent: editor.openCreate(calendarModel.nextHalfHourStart(), false)
    }

    Rectangle {
        id: body
        anchors { left: parent.left; right: parent.right; top: header.bottom; bottom: parent.bottom; margins: 20; topMargin: 14 }
        radius: Theme.radiusCard
        color: Theme.surface
        border.color: Theme.border
        clip: true

        Loader {
            anchors.fill: parent
            anchors.margins: 1
            active: !calendarModel.loading
            sourceComponent: calendarModel.view === "month" ? monthView : gridView
        }
        Component {
            id: monthView
            MonthView {
                model: calendarModel // qmllint disable unqualified
                onOccurrenceClicked: key => page.showOccurrence(key)
                onCreateAt: start => editor.openCreate(start, false)
            }
        }
        Component {
            id: gridView
            TimeGridView {
                model: calendarModel // qmllint disable unqualified
                onOccurrenceClicked: key => page.showOccurrence(key)
                onCreateAt: start => editor.openCreate(start, false)
            }
        }
        Spinner { anchors.centerIn: parent; visible: calendarModel.loading }

        Rectangle {
            visible: calendarModel.showEmptyHint
            anchors { horizontalCenter: parent.horizontalCenter; bottom: parent.bottom; bottomMargin: 24 }
            width: hint.implicitWidth + 32
            height: 40
            radius: 20
            color: Theme.chrome
            Label { id: hint; anchors.centerIn: parent; text: calendarModel.emptyHint; color: Theme.chromeText }
        }
    }

    Timer { interval: 60000; repeat: true; running: true; onTriggered: calendarModel.refreshNow() }

    EventEditor { id: editor; onSaved: calendarModel.reload() }
    EventDetails {
        id: details
        router: page.router
        onEditRequested: (occurrence, scope) => editor.openEdit(occurrence, scope)
        onChanged: calendarModel.reload()
    }
}
