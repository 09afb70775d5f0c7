import QtQuick
import Tarlix

// A dialog button: filled in the accent colour (primary) or a text button in
// `textColor` over `fill`. While `busy` a turning ring replaces the text.
Rectangle {
    id: button
    property string text
    property bool primary: false
    property color textColor: primary ? TarlixTheme.onAccent : TarlixTheme.textPrimary
    property color fill: "transparent"
    // Under the pointer: a text button in the chip colour unless given a
    // tint of its own.
    property color hoverFill: TarlixTheme.chip
    property real minimumWidth: 0
    property real horizontalPadding: 16
    property bool busy: false
    signal clicked()

    implicitWidth: Math.max(minimumWidth, label.implicitWidth + 2 * horizontalPadding)
    implicitHeight: TarlixMetrics.buttonHeight
    radius: TarlixMetrics.radiusControl
    color: primary ? (area.containsMouse ? Qt.darker(TarlixTheme.accent, 1.1) : TarlixTheme.accent)
                   : (area.containsMouse && enabled ? hoverFill : fill)
    opacity: enabled ? 1 : 0.55

    Text {
        id: label
        anchors.centerIn: parent
        visible: !button.busy
        text: button.text
        color: button.textColor
        font.pixelSize: TarlixMetrics.fontButton
        font.weight: Font.DemiBold
    }
    ProgressRing {
        anchors.centerIn: parent
        visible: button.busy
        size: 18
        color: button.textColor
    }
    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        enabled: button.enabled
        cursorShape: Qt.PointingHandCursor
        onClicked: button.clicked()
    }
}
