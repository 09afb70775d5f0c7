import QtQuick
import Tarlix

// Title bar of a stand-alone page: back arrow, title and an optional text
// action at the end ("Сохранить").
Item {
    id: bar
    property string title
    property string actionText
    signal back()
    signal action()

    implicitHeight: 52

    Rectangle {
        id: backButton
        objectName: "backButton"
        width: 40
        height: 40
        radius: 12
        anchors.left: parent.left
        anchors.verticalCenter: parent.verticalCenter
        color: backArea.containsMouse ? TarlixTheme.accentTint : "transparent"
        border.width: 1
        border.color: TarlixTheme.border
        TarlixIcon {
            anchors.centerIn: parent
            name: "arrow-left"
            color: TarlixTheme.textPrimary
            size: 20
        }
        MouseArea {
            id: backArea
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: bar.back()
        }
    }
    Text {
        anchors.left: backButton.right
        anchors.leftMargin: 14
        anchors.right: actionButton.left
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        text: bar.title
        color: TarlixTheme.textPrimary
        font.pixelSize: 22
        font.weight: Font.Bold
        elide: Text.ElideRight
    }
    Rectangle {
        id: actionButton
        objectName: "titleAction"
        visible: bar.actionText.length > 0
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        width: visible ? actionLabel.implicitWidth + 28 : 0
        height: 40
        radius: 12
        color: actionArea.containsMouse ? Qt.darker(TarlixTheme.accent, 1.1) : TarlixTheme.accent
        Text {
            id: actionLabel
            anchors.centerIn: parent
            text: bar.actionText
            color: "#FFFFFF"
            font.pixelSize: 14
            font.weight: Font.DemiBold
        }
        MouseArea {
            id: actionArea
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: bar.action()
        }
    }
}
