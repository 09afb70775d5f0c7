import QtQuick
import Tarlix

// The default avatar: a rounded square with a green gradient and a white
// person.
Rectangle {
    id: avatar
    property real size: 80
    width: size
    height: size
    radius: 0.3 * size
    gradient: Gradient {
        orientation: Gradient.Horizontal
        GradientStop { position: 0; color: TarlixTheme.accent }
        GradientStop { position: 1; color: TarlixTheme.avatarGradientEnd }
    }
    TarlixIcon {
        anchors.centerIn: parent
        name: "user"
        color: TarlixTheme.onAccent
        size: 0.5 * avatar.size
    }
}
