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

    BackButton {
        id: backButton
        objectName: "backButton"
        anchors.left: parent.left
        anchors.verticalCenter: parent.verticalCenter
        outlined: true
        onClicked: bar.back()
    }
    Text {
        anchors.left: backButton.right
        anchors.leftMargin: 14
        anchors.right: actionButton.left
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        text: bar.title
        color: TarlixTheme.textPrimary
        font.pixelSize: TarlixMetrics.fontPageTitle
        font.weight: Font.Bold
        elide: Text.ElideRight
    }
    TarlixButton {
        id: actionButton
        objectName: "titleAction"
        visible: bar.actionText.length > 0
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        width: visible ? implicitWidth : 0
        horizontalPadding: 14
        primary: true
        text: bar.actionText
        onClicked: bar.action()
    }
}
