pragma ComponentBehavior: Bound
import QtQuick
import Korvi.Ui

// Grey bars standing in for rows that are still loading.
Column {
    id: bars
    property int count: 3
    property int barHeight: 44
    width: parent ? parent.width : 0
    spacing: 10
    Accessible.role: Accessible.Indicator
    Accessible.name: "Cargando…"
    Repeater {
        model: bars.count
        Rectangle {
            width: bars.width
            height: bars.barHeight
            radius: Theme.radiusControl
            color: Theme.border
            opacity: 0.55
        }
    }
}
