import QtQuick
import Tarlix

// A text button of the account dialogs: plain, or filled.
Rectangle {
    id: button
    property string text
    property color textColor: TarlixTheme.textPrimary
    property color fill: "transparent"
    property bool busy: false
    signal clicked()

    implicitWidth: Math.max(96, label.implicitWidth + 32)
    implicitHeight: 40
    radius: 12
    color: area.containsMouse && button.enabled ? Qt.rgba(textColor.r, textColor.g, textColor.b, 0.10) : fill
    opacity: enabled ? 1 : 0.55

    Text {
        id: label
        anchors.centerIn: parent
        visible: !button.busy
        text: button.text
        color: button.textColor
        font.pixelSize: 15
        font.weight: Font.DemiBold
    }
    AccountProgressRing {
        anchors.centerIn: parent
        visible: button.busy
        size: 18
        color: button.textColor
    }
    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        enabled: button.enabled
        cursorShape: Qt.PointingHandCursor
        onClicked: button.clicked()
    }
}
