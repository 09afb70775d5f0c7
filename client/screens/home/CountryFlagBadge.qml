import QtQuick
import Tarlix

// 40 x 40 badge of a country: the flag image with rounded corners, the flag
// emoji while it loads or when it fails, a globe when the country has no code.
Rectangle {
    id: badge
    property string flagUrl
    property string flagEmoji
    property bool hasCountryCode: false
    property color muted: TarlixTheme.textSecondary
    property bool selected: false
    property color background: TarlixTheme.chip
    property real flagRadius: 8

    width: 40
    height: 40
    radius: 12
    color: background

    Image {
        id: flag
        anchors.centerIn: parent
        width: 28
        height: 28
        visible: status === Image.Ready
        source: badge.hasCountryCode ? badge.flagUrl : ""
        sourceSize.width: Math.round(Screen.devicePixelRatio * 28)
        fillMode: Image.PreserveAspectCrop
        asynchronous: true
        cache: true
        smooth: true
    }
    // Rounds the flag's corners: a frame in the badge colour whose inner edge
    // has the flag radius covers what lies outside it (no mask effect needed).
    Rectangle {
        objectName: "flagCorners"
        readonly property real frame: 4
        anchors.fill: flag
        anchors.margins: -frame
        visible: flag.visible
        radius: badge.flagRadius + frame
        color: "transparent"
        border.width: frame
        border.color: badge.color
    }
    Text {
        anchors.centerIn: parent
        visible: badge.hasCountryCode && flag.status !== Image.Ready
        text: badge.flagEmoji
        font.pixelSize: 22
    }
    TarlixIcon {
        anchors.centerIn: parent
        visible: !badge.hasCountryCode
        name: "globe"
        size: 22
        color: badge.selected ? TarlixTheme.accent : badge.muted
    }
}
