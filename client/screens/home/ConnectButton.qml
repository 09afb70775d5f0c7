import QtQuick
import Tarlix

// The connect button. Its glow breathes in a 1600 ms cycle while the tunnel
// comes up and for a few breaths once it is up, then rests as a steady glow:
// shown and connected with nothing happening, nothing is redrawn.
Item {
    id: button
    property HomeController home
    readonly property bool pulsing: pulse.running

    implicitWidth: Math.max(168, label.implicitWidth + 48)
    implicitHeight: 48

    // 0 is mid-breath, where the glow rests.
    property real phase: 0
    readonly property real wave: (Math.sin(2 * Math.PI * phase) + 1) / 2
    readonly property bool glowing: home !== null && home.pulseWanted
    readonly property real glowOpacity: glowing ? 0.18 + 0.22 * wave : 0
    readonly property real glowRadius: 12 + 14 * wave

    property int cycleMs: 1600
    // Breaths once the tunnel is up; each change of the tunnel's state
    // starts them again. Counted only while the glow can be seen.
    readonly property int breathsWhenUp: 3
    property int breathsLeft: breathsWhenUp
    readonly property string tunnelStatus: home !== null ? home.status : ""
    readonly property bool comingUp: tunnelStatus === "connecting"
    onTunnelStatusChanged: breathsLeft = breathsWhenUp

    // The glow is a slow breath, so 20 steps a second look smooth and cost a
    // third of a frame-rate animation. It stops whenever nobody can see it:
    // window hidden in the tray or minimised.
    readonly property bool onScreen: Window.window !== null && Window.window.visible
                                     && Window.visibility !== Window.Minimized
                                     && Window.visibility !== Window.Hidden
    Timer {
        id: pulse
        interval: 50
        repeat: true
        running: button.glowing && button.onScreen && (button.comingUp || button.breathsLeft > 0)
        onTriggered: {
            const next = button.phase + interval / button.cycleMs
            if (next < 1) {
                button.phase = next
                return
            }
            if (!button.comingUp) button.breathsLeft -= 1
            // The last breath ends exactly at rest.
            button.phase = button.comingUp || button.breathsLeft > 0 ? next - 1 : 0
        }
    }

    Repeater {
        model: 4
        Rectangle {
            required property int index
            readonly property real grow: button.glowRadius * (index + 1) / 4
            anchors.centerIn: face
            width: face.width + 2 * grow
            height: face.height + 2 * grow
            radius: face.radius + grow
            color: TarlixTheme.accent
            opacity: button.glowOpacity / (index + 1.5)
            visible: button.glowing
        }
    }

    Rectangle {
        id: face
        objectName: "connectButton"
        anchors.fill: parent
        radius: 16
        readonly property bool enabledState: button.home !== null && button.home.connectEnabled
        color: area.pressed ? Qt.darker(TarlixTheme.accent, 1.1) : TarlixTheme.accent
        opacity: enabledState ? 1 : 0.6
        Row {
            anchors.centerIn: parent
            spacing: 8
            TarlixIcon {
                anchors.verticalCenter: parent.verticalCenter
                name: "power"
                color: TarlixTheme.onAccent
                size: 18
            }
            Text {
                id: label
                anchors.verticalCenter: parent.verticalCenter
                text: button.home ? button.home.connectButtonText : ""
                color: TarlixTheme.onAccent
                font.pixelSize: 15
                font.weight: Font.Bold
            }
        }
        MouseArea {
            id: area
            anchors.fill: parent
            enabled: face.enabledState
            cursorShape: Qt.PointingHandCursor
            onClicked: button.home.connectPressed()
        }
    }
}
