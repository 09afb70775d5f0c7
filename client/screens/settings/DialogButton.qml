import QtQuick
import Tarlix

// A dialog button: filled in the accent colour (primary) or plain text.
Rectangle {
    id: button
    property string text
    property bool primary: false
    signal clicked()

    implicitWidth: label.implicitWidth + 32
    implicitHeight: 40
    radius: 12
    color: primary ? (area.containsMouse ? Qt.darker(TarlixTheme.accent, 1.1) : TarlixTheme.accent)
                   : (area.containsMouse ? TarlixTheme.chip : "transparent")
    Text {
        id: label
        anchors.centerIn: parent
        text: button.text
        color: button.primary ? "#FFFFFF" : TarlixTheme.textPrimary
        font.pixelSize: 14
        font.weight: Font.DemiBold
    }
    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: button.clicked()
    }
}
