import QtQuick
import Korvi.Ui
import Korvi.Calendar

// Month grid: weekday header, 5 or 6 rows of day cells with up to three chips and "+{n} más".
Item {
    id: view
    required property CalendarModel model
    signal occurrenceClicked(string key)
    signal createAt(string start)

    readonly property real cellWidth: width / 7
    readonly property real cellHeight: (height - header.height) / model.monthRows

    Row {
        id: header
        width: parent.width
        height: 32
        Repeater {
            model: view.model.weekdayLabels
            delegate: Label {
                required property string modelData
                width: view.cellWidth
                height: header.height
                text: modelData
                muted: true
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                font.pixelSize: Theme.fontSmall
                font.weight: Font.DemiBold
            }
        }
    }

    Repeater {
        model: view.model.monthCells
        delegate: Rectangle {
            id: cell
            required property var modelData
            required property int index
            x: (index % 7) * view.cellWidth
            y: header.height + Math.floor(index / 7) * view.cellHeight
            width: view.cellWidth
            height: view.cellHeight
            color: modelData.inMonth ? Theme.surface : Theme.surface2
            // Hairlines on the right and bottom only, so neighbours do not double them.
            Rectangle { anchors { right: parent.right; top: parent.top; bottom: parent.bottom } width: 1; color: Theme.border }
            Rectangle { anchors { left: parent.left; right: parent.right; bottom: parent.bottom } height: 1; color: Theme.border }
            Accessible.role: Accessible.Cell
            Accessible.name: modelData.date

            MouseArea {
                anchors.fill: parent
                onDoubleClicked: view.createAt(view.model.dayStart(cell.modelData.date))
            }
            Rectangle {
                id: dayBadge
                x: 6; y: 6
                width: 24; height: 24; radius: 12
                color: cell.modelData.today ? Theme.primary : "transparent"
                Label {
                    anchors.centerIn: parent
                    text: cell.modelData.day
                    font.pixelSize: Theme.fontSmall
                    font.weight: cell.modelData.today ? Font.Bold : Font.Normal
                    color: cell.modelData.today ? Theme.primaryContrast : (cell.modelData.inMonth ? Theme.text : Theme.muted)
                }
            }
            Column {
                anchors { left: parent.left; right: parent.right; top: dayBadge.bottom; margins: 4; topMargin: 2 }
                spacing: 2
                Repeater {
                    model: cell.modelData.chips
                    delegate: EventChip {
                        required property var modelData
                        entry: modelData
                        width: parent.width
                        onActivated: key => view.occurrenceClicked(key)
                    }
                }
                Label {
                    visible: cell.modelData.more !== ""
                    text: cell.modelData.more
                    muted: true
                    leftPadding: 6
                    font.pixelSize: Theme.fontTiny
                    font.weight: Font.DemiBold
                }
            }
        }
    }
}
