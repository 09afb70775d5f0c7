import QtQuick
import QtQuick.Window
import Tarlix

// The connect button; glows in time with a 1600 ms pulse while the tunnel is
// up or coming up and the window is on screen.
Item {
    id: button
    property HomeController home
    readonly property bool pulsing: pulse.running

    implicitWidth: Math.max(168, label.implicitWidth + 48)
    implicitHeight: 48

    property real phase: 0
    readonly property real wave: (Math.sin(2 * Math.PI * phase) + 1) / 2
    readonly property bool glowing: home !== null && home.pulseWanted
    readonly property real glowOpacity: glowing ? 0.18 + 0.22 * wave : 0
    readonly property real glowRadius: 12 + 14 * wave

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
        running: button.glowing && button.onScreen
        onTriggered: button.phase = (button.phase + interval / 1600) % 1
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
