import QtQuick

// Rounds a picture's corners without an offscreen pass (a clip only cuts rectangles): a ring in
// the colour behind the tile whose inner edge is a rounded rectangle of `radius` on the tile's
// bounds, its outside cut off by a rectangular clip.
Item {
    id: corners
    property real radius: 16
    property color color: "black"
    clip: true
    Accessible.ignored: true

    Rectangle {
        x: -corners.radius
        y: -corners.radius
        width: corners.width + 2 * corners.radius
        height: corners.height + 2 * corners.radius
        radius: 2 * corners.radius
        color: "transparent"
        border.width: corners.radius
        border.color: corners.color
        antialiasing: true
    }
}
