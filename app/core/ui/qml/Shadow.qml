import QtQuick
import Korvi.Ui

// A soft drop shadow behind a rounded surface, drawn without effects so that it also
// renders on the software backend. Place it first, anchored to the surface's size.
Item {
    id: root
    property real radius: Theme.radiusCard
    property int depth: 1 // 1: cards, 2: popovers and toasts, 3: dialogs
    readonly property real step: depth === 1 ? 1 : depth === 2 ? 2 : 3

    function tint(weight) {
        return Qt.rgba(Theme.shadow.r, Theme.shadow.g, Theme.shadow.b, Theme.shadow.a * weight);
    }

    // Tight contact shadow.
    Rectangle {
        y: root.step
        width: root.width
        height: root.height
        radius: root.radius
        color: root.tint(0.6)
    }
    // Wider, fainter layers for popovers and dialogs.
    Rectangle {
        readonly property real spread: root.step * 1.5
        x: -spread
        y: -spread + root.step * 3
        width: root.width + 2 * spread
        height: root.height + 2 * spread
        radius: root.radius + spread
        color: root.tint(root.depth === 1 ? 0.22 : 0.3)
    }
    Rectangle {
        visible: root.depth > 1
        readonly property real spread: root.step * 4
        x: -spread
        y: -spread + root.step * 5
        width: root.width + 2 * spread
        height: root.height + 2 * spread
        radius: root.radius + spread
        color: root.tint(0.13)
    }
}
