import QtQuick
import Tarlix

// Title bar of the pairing pages with a way back.
Item {
    id: header
    property string title
    signal back()
    height: 56

    BackButton {
        x: 16
        anchors.verticalCenter: parent.verticalCenter
        onClicked: header.back()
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
