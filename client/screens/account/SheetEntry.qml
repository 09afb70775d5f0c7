import QtQuick
import Tarlix

// One entry of a bottom sheet: an icon and a label.
Rectangle {
    id: entry
    property string icon
    property string text
    property color iconColor: TarlixTheme.accent
    signal clicked()

    width: parent ? parent.width : 320
    height: 52
    color: area.containsMouse ? TarlixTheme.accentTint : "transparent"

    TarlixIcon {
        id: glyph
        x: 24
        anchors.verticalCenter: parent.verticalCenter
        name: entry.icon
        color: entry.iconColor
        size: 22
    }
    Text {
        anchors.left: glyph.right
        anchors.leftMargin: 16
        anchors.verticalCenter: parent.verticalCenter
        text: entry.text
        color: TarlixTheme.textPrimary
        font.pixelSize: 15
        font.weight: Font.Medium
    }
    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: entry.clicked()
    }
}
