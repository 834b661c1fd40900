import QtQuick
import Korvi.Ui

// A ring turning once every 0.8 s.
Item {
    id: root
    property real size: 24
    property color color: Theme.primary
    implicitWidth: size
    implicitHeight: size
    Accessible.role: Accessible.Indicator
    Accessible.name: "Cargando"

    Canvas {
        id: ring
        anchors.fill: parent
        onPaint: {
            const ctx = getContext("2d");
            const w = Math.max(2, root.size / 9);
            ctx.reset();
            ctx.lineWidth = w;
            ctx.lineCap = "round";
            ctx.strokeStyle = Qt.rgba(root.color.r, root.color.g, root.color.b, 0.22);
            ctx.beginPath();
            ctx.arc(width / 2, height / 2, width / 2 - w, 0, Math.PI * 2);
            ctx.stroke();
            ctx.strokeStyle = root.color;
            ctx.beginPath();
            ctx.arc(width / 2, height / 2, width / 2 - w, -Math.PI / 2, Math.PI * 0.15);
            ctx.stroke();
        }
        RotationAnimator on rotation {
            from: 0
            to: 360
            duration: 800
            loops: Animation.Infinite
            running: root.visible
        }
    }
    onColorChanged: ring.requestPaint()
    onSizeChanged: ring.requestPaint()
}
