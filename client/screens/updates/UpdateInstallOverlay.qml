import QtQuick
import Tarlix

// The installation overlay: the whole window dimmed by 24 % black, input
// blocked, and a card that follows the update stages.
Item {
    id: overlay
    property UpdateBarController controller

    visible: controller !== null && controller.overlayShown
    z: 10000

    Rectangle {
        anchors.fill: parent
        color: TarlixTheme.dimmer
    }
    // Every pointer event and key stays here.
    MouseArea {
        anchors.fill: parent
        hoverEnabled: true
        acceptedButtons: Qt.AllButtons
        preventStealing: true
        onWheel: (wheel) => wheel.accepted = true
    }
    focus: visible
    Keys.onPressed: (event) => event.accepted = true

    TarlixCard {
        objectName: "installOverlayCard"
        anchors.centerIn: parent
        width: 332
        height: cardColumn.implicitHeight + 60

        Column {
            id: cardColumn
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.margins: 24
            spacing: 14

            Row {
                spacing: 12
                Rectangle {
                    width: 40
                    height: 40
                    radius: 12
                    color: TarlixTheme.accentTint
                    TarlixIcon {
                        anchors.centerIn: parent
                        name: "download"
                        size: 22
                        color: TarlixTheme.accent
                    }
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    width: cardColumn.width - 52
                    text: "Устанавливаем обновление"
                    color: TarlixTheme.textPrimary
                    font.pixelSize: 15
                    font.weight: Font.DemiBold
                    wrapMode: Text.WordWrap
                }
            }
            Text {
                objectName: "installOverlayStage"
                width: parent.width
                text: overlay.controller ? overlay.controller.stageDescription : ""
                color: TarlixTheme.textSecondary
                font.pixelSize: 13
                wrapMode: Text.WordWrap
            }
            UpdateProgressLine {
                width: parent.width
                determinate: false
            }
        }
    }
}
