import QtQuick
import Tarlix

// A full-width sign-in button, 52 high with fully rounded ends.
Rectangle {
    id: button
    property string text
    property string iconName
    property color iconColor: TarlixTheme.onAccent
    property color textColor: TarlixTheme.onAccent
    property color fill: TarlixTheme.messenger
    property color outline: "transparent"
    property int iconSize: 20
    signal clicked()

    width: parent ? parent.width : 320
    height: 52
    radius: height / 2
    color: area.pressed ? Qt.darker(fill, 1.08) : (area.containsMouse ? Qt.lighter(fill, 1.04) : fill)
    border.width: outline.a > 0 ? 1 : 0
    border.color: outline
    opacity: enabled ? 1 : 0.55
    Behavior on opacity { NumberAnimation { duration: 150 } }

    Row {
        anchors.centerIn: parent
        spacing: button.iconName.length > 0 ? 12 : 0
        TarlixIcon {
            visible: button.iconName.length > 0
            anchors.verticalCenter: parent.verticalCenter
            name: button.iconName
            color: button.iconColor
            size: button.iconSize
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: button.text
            color: button.textColor
            font.pixelSize: 15
            font.weight: Font.DemiBold
        }
    }

    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: button.enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
        onClicked: button.clicked()
    }
}
