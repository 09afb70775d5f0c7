import QtQuick
import Tarlix

// Progress indicator in the accent colour.
Item {
    id: spinner
    property real size: 40
    property bool running: visible
    width: size
    height: size

    Canvas {
        id: arc
        anchors.fill: parent
        renderTarget: Canvas.Image
        onPaint: {
            const ctx = getContext("2d");
            ctx.reset();
            ctx.lineWidth = Math.max(3, spinner.size / 10);
            ctx.lineCap = "round";
            ctx.strokeStyle = TarlixTheme.accent;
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
            running: spinner.running
        }
    }
}
