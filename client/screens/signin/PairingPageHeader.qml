import QtQuick
import Tarlix

// Title bar of the pairing pages with a way back.
Item {
    id: header
    property string title
    signal back()
    height: 56

    Rectangle {
        id: backButton
        x: 16
        anchors.verticalCenter: parent.verticalCenter
        width: 40
        height: 40
        radius: 12
        color: backArea.containsMouse ? TarlixTheme.accentTint : "transparent"
        TarlixIcon {
            anchors.centerIn: parent
            name: "arrow-left"
            color: TarlixTheme.textPrimary
            size: 20
        }
        MouseArea {
            id: backArea
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: header.back()
        }
    }
    Text {
        anchors.centerIn: parent
        text: header.title
        color: TarlixTheme.textPrimary
        font.pixelSize: 18
        font.weight: Font.DemiBold
    }
    Rectangle {
        anchors.bottom: parent.bottom
        width: parent.width
        height: 1
        color: TarlixTheme.border
    }
}
