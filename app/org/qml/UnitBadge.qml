import QtQuick
import Korvi.Ui

// A unit's badge: its icon in white on a rounded square of its colour.
Rectangle {
    id: badge
    property string colorKey: "teal"
    property string iconKey: "users"
    property real size: 44

    width: size
    height: size
    radius: Math.round(size * 0.28)
    color: UnitStyle.color(colorKey)
    Accessible.ignored: true
    Icon {
        anchors.centerIn: parent
        name: UnitStyle.iconName(badge.iconKey)
        size: Math.round(badge.size * 0.5)
        color: UnitStyle.glyphColor()
    }
}
