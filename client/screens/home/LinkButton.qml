import QtQuick
import Tarlix

// Outlined button with an icon, used for the outside links.
Rectangle {
    id: link
    property string icon
    property string label
    signal tapped()

    implicitWidth: row.implicitWidth + 32
    implicitHeight: 40
    radius: 12
    color: area.containsMouse ? TarlixTheme.accentTint : "transparent"
    border.width: 1
    border.color: TarlixTheme.border

    Row {
        id: row
        anchors.centerIn: parent
        spacing: 8
        TarlixIcon {
            anchors.verticalCenter: parent.verticalCenter
            name: link.icon
            size: 18
            color: TarlixTheme.accent
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: link.label
            color: TarlixTheme.textPrimary
            font.pixelSize: 14
            font.weight: Font.Medium
        }
    }
    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: link.tapped()
    }
}
