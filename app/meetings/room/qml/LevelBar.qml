pragma ComponentBehavior: Bound
import QtQuick
import Korvi.Ui

// The microphone level: 12 segments, the last ones in the warning colour.
Row {
    id: bar
    property int segments: 0
    spacing: 3
    Accessible.role: Accessible.ProgressBar
    Accessible.name: "Nivel del micrófono"
    Repeater {
        model: 12
        Rectangle {
            required property int index
            width: 10
            height: 8
            radius: 2
            color: index < bar.segments ? (index >= 10 ? Theme.warning : Theme.emerald) : Theme.border
        }
    }
}
