import QtQuick
import Tarlix

// The transient notice at the bottom of the window.
Item {
    id: host
    height: bubble.height

    Rectangle {
        id: bubble
        anchors.horizontalCenter: parent.horizontalCenter
        width: Math.min(host.width, label.implicitWidth + 40)
        height: label.implicitHeight + 24
        radius: 12
        color: TarlixTheme.noticeBackground
        opacity: NoticeCenter.visible ? 1 : 0
        visible: opacity > 0
        Behavior on opacity { NumberAnimation { duration: 180 } }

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
            onClicked: NoticeCenter.clear()
        }
    }
}
