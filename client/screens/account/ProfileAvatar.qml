import QtQuick
import Tarlix

// The profile's avatar, 56 x 56: the picture at `source` (52 x 52, rounded)
// or the default avatar, with a green badge holding a pencil, or a white
// ring while the avatar changes.
Item {
    id: avatar
    property string source
    property bool busy: false
    property color backdrop: TarlixTheme.background
    signal tapped()
    width: 56
    height: 56

    readonly property bool pictureShown: picture.status === Image.Ready

    DefaultAvatar {
        anchors.centerIn: parent
        size: 56
        visible: !avatar.pictureShown
    }
    Image {
        id: picture
        objectName: "avatarPicture"
        anchors.centerIn: parent
        width: 52
        height: 52
        source: avatar.source
        sourceSize.width: 104
        sourceSize.height: 104
        fillMode: Image.PreserveAspectCrop
        asynchronous: true
        cache: true
        visible: avatar.pictureShown
    }
    // Rounds the picture's corners: a frame in the colour behind it whose
    // inner edge is the rounded square.
    Rectangle {
        anchors.centerIn: parent
        visible: avatar.pictureShown
        width: 52 + 2 * border.width
        height: width
        radius: 14 + border.width
        color: "transparent"
        border.width: 8
        border.color: avatar.backdrop
    }
    Rectangle {
        objectName: "avatarBadge"
        width: 20
        height: 20
        radius: 10
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.rightMargin: -4
        anchors.bottomMargin: -4
        color: TarlixTheme.accent
        border.width: 2
        border.color: avatar.backdrop
        TarlixIcon {
            anchors.centerIn: parent
            visible: !avatar.busy
            name: "edit"
            color: TarlixTheme.onAccent
            size: 10
        }
        ProgressRing {
            anchors.centerIn: parent
            visible: avatar.busy
            size: 11
        }
    }
    MouseArea {
        objectName: "avatarButton"
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: avatar.tapped()
    }
}
