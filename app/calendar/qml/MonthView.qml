import QtQuick
import Korvi.Ui
import Korvi.Calendar

// Month grid: weekday header, 5 or 6 rows of day cells with up to three chips and "+{n} más".
// The grid draws itself (see MonthGrid); this adds the chip tooltip and, while an assistive
// technology is active, one accessible stand-in per chip and "+{n} más".
Item {
    id: view
    required property CalendarModel model
    signal occurrenceClicked(string key)
    signal createAt(string start)

    MonthGrid {
        id: grid
        anchors.fill: parent
        model: view.model
        onOccurrenceClicked: key => view.occurrenceClicked(key)
        onCreateAt: start => view.createAt(start)
        onMoreClicked: date => view.model.showDay(date)
    }

    Item {
        x: grid.hoveredRect.x
        y: grid.hoveredRect.y
        width: grid.hoveredRect.width
        height: grid.hoveredRect.height
        Loader {
            anchors.fill: parent
            active: grid.hoveredTitle !== ""
            sourceComponent: ToolTip { visible: true; text: grid.hoveredTitle } // qmllint disable unqualified
        }
    }

    Loader {
        anchors.fill: parent
        active: grid.accessibilityActive
        sourceComponent: Item {
            Repeater {
                model: grid.targets // qmllint disable unqualified
                delegate: Item {
                    required property var modelData
                    x: modelData.x
                    y: modelData.y
                    width: modelData.width
                    height: modelData.height
                    Accessible.role: modelData.kind === "chip" ? Accessible.Button : Accessible.Link
                    Accessible.name: modelData.name
                    Accessible.onPressAction: {
                        if (modelData.kind === "chip")
                            view.occurrenceClicked(modelData.key)
                        else
                            view.model.showDay(modelData.key)
                    }
                }
            }
        }
    }
}
