import QtQuick
import Tarlix

// The back arrow of a page's title bar, outlined or plain.
Rectangle {
    id: button
    property bool outlined: false
    signal clicked()

    width: TarlixMetrics.iconButtonSize
    height: TarlixMetrics.iconButtonSize
    radius: TarlixMetrics.radiusControl
    color: area.containsMouse ? TarlixTheme.accentTint : "transparent"
    border.width: outlined ? 1 : 0
    border.color: TarlixTheme.border
    TarlixIcon {
        anchors.centerIn: parent
        name: "arrow-left"
        color: TarlixTheme.textPrimary
        size: 20
    }
    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: button.clicked()
    }
}
