import QtQuick
import Tarlix

// The product logo; a drawn mark stands in while the image asset is missing.
Item {
    id: logo
    property real size: 42
    property real radius: size / 2

    width: size
    height: size

    Image {
        id: picture
        anchors.fill: parent
        source: TarlixTheme.logoSource
        sourceSize.width: Math.round(logo.size * 2)
        fillMode: Image.PreserveAspectCrop
        visible: status === Image.Ready
        smooth: true
    }

    Rectangle {
        anchors.fill: parent
        visible: picture.status !== Image.Ready
        radius: logo.radius
        gradient: Gradient {
            GradientStop { position: 0.0; color: TarlixTheme.accent }
            GradientStop { position: 1.0; color: TarlixTheme.logoGradientEnd }
        }
        TarlixIcon {
            anchors.centerIn: parent
            name: "shield"
            color: TarlixTheme.onAccent
            size: logo.size * 0.55
        }
    }
}
