import QtQuick
import Tarlix

// A small turning ring in a given colour (white on the avatar badge and on
// filled buttons, accent green in tiles).
Item {
    id: ring
    property real size: 16
    property color color: TarlixTheme.onAccent
    property bool running: visible
    width: size
    height: size

    Canvas {
        anchors.fill: parent
        renderTarget: Canvas.Image
        onPaint: {
            const ctx = getContext("2d");
            ctx.reset();
            ctx.lineWidth = Math.max(2, ring.size / 8);
            ctx.lineCap = "round";
            ctx.strokeStyle = ring.color;
            ctx.beginPath();
            const r = (width - ctx.lineWidth) / 2;
            ctx.arc(width / 2, height / 2, r, 0, Math.PI * 1.5);
            ctx.stroke();
        }
        RotationAnimator on rotation {
            from: 0
            to: 360
            duration: 900
            loops: Animation.Infinite
            running: ring.running
        }
    }
}
