import QtQuick
import QtQuick.Controls.Basic as C
import Korvi.Ui

// One device kind: "Predeterminado del sistema" (id "") and the devices.
C.ComboBox {
    id: box
    property string label
    property var entries: []
    property string current: ""
    signal chosen(string id)
    model: entries
    textRole: "label"
    valueRole: "id"
    currentIndex: Math.max(0, entries.findIndex(e => e.id === current))
    Accessible.name: label
    onActivated: index => box.chosen(entries[index].id)
}
