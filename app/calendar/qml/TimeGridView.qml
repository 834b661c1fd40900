import QtQuick
import QtQuick.Templates as T
import Korvi.Ui
import Korvi.Calendar

// Day and week views: column headers, the "todo el día" row, and a 24-hour grid of 48 units
// per hour opened at 07:30, with the now line on today's column. The timed occurrences are
// drawn by TimeGridBlocks.
Item {
    id: view
    required property CalendarModel model
    signal occurrenceClicked(string key)
    signal createAt(string start)

    // Wide enough for the whole "todo el día" label at any font size.
    readonly property real gutter: Math.max(56, Math.ceil(allDayLabel.advanceWidth) + 14)
    TextMetrics {
        id: allDayLabel
        text: "todo el día"
        font.family: Theme.fontFamily
        font.pixelSize: Theme.fontTiny
    }
    readonly property int columns: model.gridDays.length
    readonly property real columnWidth: columns > 0 ? (width - gutter) / columns : 0

    function scrollToMorning() { grid.contentY = 360; }
    Component.onCompleted: scrollToMorning()

    Row {
        id: headers
        x: view.gutter
        height: 44
        Repeater {
            model: view.model.gridDays
            delegate: Item {
                id: dayHeader
                required property var modelData
                width: view.columnWidth // qmllint disable unqualified
                height: headers.height // qmllint disable unqualified
                Row {
                    anchors.centerIn: parent
                    spacing: 6
                    Label { text: dayHeader.modelData.weekday; muted: true; font.pixelSize: Theme.fontSmall; anchors.verticalCenter: parent.verticalCenter }
                    Rectangle {
                        width: 28; height: 28; radius: 14
                        color: dayHeader.modelData.today ? Theme.primary : "transparent"
                        Label {
                            anchors.centerIn: parent
                            text: dayHeader.modelData.day
                            font.weight: Font.DemiBold
                            color: dayHeader.modelData.today ? Theme.primaryContrast : Theme.text
                        }
                    }
                }
            }
        }
    }

    Item {
        id: allDayRow
        anchors { left: parent.left; right: parent.right; top: headers.bottom }
        visible: view.model.hasAllDay
        height: visible ? Math.max(30, allDayColumns.implicitHeight + 8) : 0
        Label {
            width: view.gutter - 6
            anchors.verticalCenter: parent.verticalCenter
            text: allDayLabel.text
            muted: true
            horizontalAlignment: Text.AlignRight
            font.pixelSize: Theme.fontTiny
        }
        // Placed by column index: a positioner would skip the empty days and slide the
        // chips of later days to the left.
        Item {
            id: allDayColumns
            x: view.gutter
            y: 4
            width: view.columnWidth * view.columns
            implicitHeight: {
                let most = 0;
                for (let i = 0; i < children.length; ++i)
                    most = Math.max(most, children[i].implicitHeight);
                return most;
            }
            Repeater {
                model: view.model.gridDays
                delegate: Column {
                    id: allDayColumn
                    required property var modelData
                    required property int index
                    x: index * view.columnWidth // qmllint disable unqualified
                    width: view.columnWidth // qmllint disable unqualified
                    spacing: 2
                    Repeater {
                        model: allDayColumn.modelData.allDay
                        delegate: EventChip {
                            required property var modelData
                            entry: modelData
                            compact: true
                            width: view.columnWidth - 4 // qmllint disable unqualified
                            x: 2
                            onActivated: key => view.occurrenceClicked(key)
                        }
                    }
                }
            }
        }
        Rectangle { anchors { left: parent.left; right: parent.right; bottom: parent.bottom } height: 1; color: Theme.border }
    }

    Flickable {
        id: grid
        anchors { left: parent.left; right: parent.right; top: allDayRow.bottom; bottom: parent.bottom; topMargin: 1 }
        clip: true
        contentHeight: 1152
        boundsBehavior: Flickable.StopAtBounds
        T.ScrollBar.vertical: ScrollBar {}

        Repeater {
            model: 24
            delegate: Item {
                id: hourRow
                required property int index
                y: index * 48
                width: grid.width // qmllint disable unqualified
                height: 48
                Rectangle { x: view.gutter; width: parent.width - view.gutter; height: 1; color: Theme.border; visible: hourRow.index > 0 } // qmllint disable unqualified
                Label {
                    visible: hourRow.index > 0
                    width: view.gutter - 8 // qmllint disable unqualified
                    y: -8
                    text: (hourRow.index < 10 ? "0" : "") + hourRow.index + ":00"
                    muted: true
                    horizontalAlignment: Text.AlignRight
                    font.pixelSize: Theme.fontTiny
                }
            }
        }

        // Every timed occurrence, drawn in one item; columns and the now line go over it.
        TimeGridBlocks {
            id: blocks
            x: view.gutter
            width: view.columnWidth * view.columns
            height: 1152
            model: view.model
            onOccurrenceClicked: key => view.occurrenceClicked(key)
            onFreeClicked: (column, y) => view.createAt(view.model.slotStart(column, y))
        }

        Repeater {
            model: view.model.gridDays
            delegate: Item {
                id: column
                required property var modelData
                required property int index
                x: view.gutter + index * view.columnWidth // qmllint disable unqualified
                width: view.columnWidth // qmllint disable unqualified
                height: 1152
                Accessible.role: Accessible.Cell
                Accessible.name: column.modelData.date
                Rectangle { width: 1; height: parent.height; color: Theme.border }
                Rectangle {
                    visible: view.model.todayColumn === column.index // qmllint disable unqualified
                    y: view.model.nowLineY // qmllint disable unqualified
                    width: parent.width
                    height: 2
                    color: Theme.danger
                    Rectangle { x: -4; y: -3; width: 8; height: 8; radius: 4; color: Theme.danger }
                }
            }
        }

        Item {
            x: blocks.x + blocks.hoveredRect.x
            y: blocks.hoveredRect.y
            width: blocks.hoveredRect.width
            height: blocks.hoveredRect.height
            Loader {
                anchors.fill: parent
                active: blocks.hoveredTitle !== ""
                sourceComponent: ToolTip { visible: true; text: blocks.hoveredTitle } // qmllint disable unqualified
            }
        }

        // While an assistive technology is active, one stand-in per block.
        Loader {
            x: blocks.x
            width: blocks.width
            height: blocks.height
            active: blocks.accessibilityActive
            sourceComponent: Item {
                Repeater {
                    model: blocks.targets // qmllint disable unqualified
                    delegate: Item {
                        required property var modelData
                        x: modelData.x
                        y: modelData.y
                        width: modelData.width
                        height: modelData.height
                        Accessible.role: Accessible.Button
                        Accessible.name: modelData.name
                        Accessible.onPressAction: view.occurrenceClicked(modelData.key) // qmllint disable unqualified
                    }
                }
            }
        }
    }
}
