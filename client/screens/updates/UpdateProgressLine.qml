import QtQuick
import Tarlix

// Thin progress bar: determinate with a value in 0..1, otherwise a sliding
// segment.
Rectangle {
    id: line
    property bool determinate: false
    property real value: 0
    property color tint: TarlixTheme.accent

    implicitHeight: 4
    radius: 2
    color: TarlixTheme.withAlpha(tint, 0.22)
    clip: true

    Rectangle {
        objectName: "progressFill"
        visible: line.determinate
        height: parent.height
        radius: parent.radius
        width: parent.width * Math.max(0, Math.min(1, line.value))
        color: line.tint
    }
    Rectangle {
        id: runner
        visible: !line.determinate
        height: parent.height
        radius: parent.radius
        width: parent.width * 0.3
        color: line.tint
        NumberAnimation on x {
            running: runner.visible
            loops: Animation.Infinite
            from: -runner.width
            to: line.width
            duration: 1200
        }
    }
}
