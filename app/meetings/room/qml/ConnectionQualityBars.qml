pragma ComponentBehavior: Bound
import QtQuick
import Korvi.Ui

// A participant's connection quality as three bars (lost 0 … excellent 3); nothing when the
// service reports none.
Item {
    id: bars
    property int quality: -1
    readonly property string text: ["Conexión perdida", "Conexión débil", "Conexión buena", "Conexión excelente"][Math.max(0, Math.min(3, quality))]
    visible: quality >= 0
    implicitWidth: 14
    implicitHeight: 12
    Accessible.role: Accessible.Indicator
    Accessible.name: text

    Row {
        height: bars.height
        spacing: 2
        Repeater {
            model: 3
            Rectangle {
                required property int index
                y: bars.height - height
                width: 3
                height: bars.height * [0.33, 0.66, 0.99][index]
                radius: 1
                color: index < bars.quality ? (bars.quality === 1 ? Theme.warning : Theme.emerald) : Theme.chromeText
                opacity: index < bars.quality ? 1 : 0.28
            }
        }
    }
    HoverHandler { id: hover }
    ToolTip {
        text: bars.text
        visible: hover.hovered
    }
}
