import QtQuick
import Tarlix

// The transient notice, centred at the bottom of the area it is given. A
// border and a shadow set it off from the cards under it in either theme; a
// click ends it early.
Item {
    id: host
    height: bubble.height

    Rectangle {
        id: bubble
        objectName: "noticeBubble"
        anchors.horizontalCenter: parent.horizontalCenter
        width: Math.min(host.width, label.implicitWidth + 40)
        height: label.implicitHeight + 24
        radius: 12
        color: TarlixTheme.noticeBackground
        border.width: 1
        border.color: TarlixTheme.noticeBorder
        opacity: NoticeCenter.visible ? 1 : 0
        visible: opacity > 0
        Behavior on opacity { NumberAnimation { duration: 180 } }

        Rectangle {
            z: -1
            anchors.fill: parent
            anchors.topMargin: 4
            anchors.bottomMargin: -6
            anchors.leftMargin: -2
            anchors.rightMargin: -2
            radius: parent.radius + 2
            color: TarlixTheme.shadow
        }

        Text {
            id: label
            objectName: "noticeText"
            anchors.centerIn: parent
            width: Math.min(implicitWidth, host.width - 40)
            text: NoticeCenter.text
            color: TarlixTheme.onAccent
            font.pixelSize: 14
            font.weight: Font.DemiBold
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
        }
        MouseArea {
            anchors.fill: parent
            onClicked: NoticeCenter.dismiss()
        }
    }
}
