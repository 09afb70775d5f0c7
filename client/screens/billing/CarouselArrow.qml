import QtQuick
import Tarlix

// A round arrow button beside the plan carousel.
Rectangle {
    id: arrow
    property string icon
    property real size: 40
    signal clicked()

    width: size
    height: size
    radius: size / 2
    color: area.containsMouse ? TarlixTheme.accentTint : TarlixTheme.card
    border.width: 1
    border.color: TarlixTheme.border

    TarlixIcon {
        anchors.centerIn: parent
        name: arrow.icon
        color: TarlixTheme.textPrimary
        size: 20
    }
    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: arrow.clicked()
    }
}
