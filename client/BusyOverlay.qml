import QtQuick
import Tarlix

// Opaque layer over the whole window while a sign-in runs; blocks input.
Rectangle {
    id: overlay
    color: TarlixTheme.background
    MouseArea {
        anchors.fill: parent
        hoverEnabled: true
        acceptedButtons: Qt.AllButtons
        onWheel: function (wheel) { wheel.accepted = true }
    }
    TarlixSpinner {
        anchors.centerIn: parent
        running: overlay.visible
    }
}
