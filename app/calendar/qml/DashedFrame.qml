import QtQuick

// A dashed outline (pending invitations).
Canvas {
    id: frame
    property color color
    property real radius: 0
    onColorChanged: requestPaint()
    onWidthChanged: requestPaint()
    onHeightChanged: requestPaint()
    onPaint: {
        const ctx = getContext("2d");
        ctx.reset();
        ctx.strokeStyle = frame.color;
        ctx.lineWidth = 1;
        ctx.setLineDash([4, 3]);
        ctx.beginPath();
        ctx.roundedRect(0.5, 0.5, width - 1, height - 1, radius, radius);
        ctx.stroke();
    }
}
