import QtQuick
import Tarlix

// Stands in for the sign-in screen until it is available.
Rectangle {
    color: TarlixTheme.background
    Column {
        anchors.centerIn: parent
        spacing: 16
        TarlixLogo {
            anchors.horizontalCenter: parent.horizontalCenter
            size: 72
            radius: 20
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Вход пока недоступен"
            color: TarlixTheme.textPrimary
            font.pixelSize: 18
            font.weight: Font.DemiBold
        }
    }
}
