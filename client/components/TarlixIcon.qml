import QtQuick
import Tarlix

// A tinted vector icon from the application's icon set.
Image {
    id: icon
    property string name
    property color color: TarlixTheme.accent
    property real size: 24

    width: size
    height: size
    sourceSize.width: Math.round(size * Screen.devicePixelRatio)
    sourceSize.height: Math.round(size * Screen.devicePixelRatio)
    source: name.length > 0 ? "image://icon/" + name + "/" + color.toString().substring(1) : ""
    fillMode: Image.PreserveAspectFit
    smooth: true
}
