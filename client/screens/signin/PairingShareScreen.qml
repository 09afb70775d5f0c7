import QtQuick
import QtQuick.Controls
import Tarlix

// "Добавить устройство": the pairing code of this account as QR code and
// text, for a new device to read.
Rectangle {
    id: page
    property PairingShareController controller
    signal closed()

    color: TarlixTheme.background

    Connections {
        target: page.controller
        function onNotice(text) { NoticeCenter.show(text) }
    }
    Component.onCompleted: if (controller) controller.open()
    Component.onDestruction: if (controller) controller.detach()

    PairingPageHeader {
        id: header
        width: parent.width
        title: "Добавить устройство"
        onBack: page.closed()
    }

    TarlixCard {
        anchors.centerIn: parent
        anchors.verticalCenterOffset: header.height / 2
        width: Math.min(page.width - 48, 420)
        padding: 24

        Column {
            width: Math.min(page.width - 48, 420) - 48
            spacing: 18

            Text {
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: "Покажите QR-код на новом устройстве"
                color: TarlixTheme.textPrimary
                font.pixelSize: 17
                font.weight: Font.DemiBold
                wrapMode: Text.Wrap
            }
            BusyIndicator {
                anchors.horizontalCenter: parent.horizontalCenter
                visible: page.controller && page.controller.loading
                running: visible
                palette.dark: TarlixTheme.accent
            }
            Text {
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                visible: page.controller && !page.controller.loading && !page.controller.hasCode
                text: "Не удалось получить код."
                color: TarlixTheme.textSecondary
                font.pixelSize: 14
            }
            Column {
                width: parent.width
                spacing: 14
                visible: page.controller && !page.controller.loading && page.controller.hasCode
                Rectangle {
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: 240
                    height: 240
                    radius: 16
                    color: TarlixTheme.qrBackground
                    QrCodeItem {
                        objectName: "pairingQr"
                        anchors.centerIn: parent
                        width: 220
                        height: 220
                        text: page.controller ? page.controller.payload : ""
                    }
                }
                Text {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: page.controller ? page.controller.code : ""
                    color: TarlixTheme.textPrimary
                    font.pixelSize: 28
                    font.weight: Font.Bold
                    font.letterSpacing: 4
                }
                Text {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: page.controller ? page.controller.validUntilText : ""
                    color: TarlixTheme.textSecondary
                    font.pixelSize: 13
                }
            }
        }
    }
}
