import QtQuick
import QtQuick.Controls
import Tarlix

// "Войти по QR": the camera reads the code of the other device, or the user
// types it.
Rectangle {
    id: page
    property PairingJoinController controller
    signal closed(bool signedIn)

    color: TarlixTheme.background

    Connections {
        target: page.controller
        function onNotice(text) { NoticeCenter.show(text) }
        function onFinished(signedIn) { page.closed(signedIn) }
    }
    Component.onDestruction: if (controller) controller.detach()

    PairingPageHeader {
        id: header
        width: parent.width
        title: "Войти по QR"
        onBack: page.closed(false)
    }

    Item {
        id: body
        anchors.top: header.bottom
        anchors.bottom: parent.bottom
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.margins: 16
        width: Math.min(parent.width - 32, 520)

        // The camera box: the scanner module loads with this screen, not
        // before; without it (not installed, failed to load) the box says
        // the camera is unavailable and the code is typed below.
        Rectangle {
            id: cameraBox
            anchors.top: parent.top
            width: parent.width
            height: Math.max(140, body.height - form.height - 16)
            radius: 24
            color: TarlixTheme.cameraBox

            Loader {
                id: scannerLoader
                objectName: "scannerLoader"
                anchors.fill: parent
                source: "QrScannerView.qml"
                onStatusChanged: if (status === Loader.Error && page.controller) page.controller.scannerUnavailable()
            }
            Binding {
                target: scannerLoader.item
                property: "radius"
                value: cameraBox.radius
                when: scannerLoader.status === Loader.Ready
            }
            Binding {
                target: scannerLoader.item
                property: "active"
                value: page.visible
                when: scannerLoader.status === Loader.Ready
            }
            Connections {
                target: scannerLoader.item
                ignoreUnknownSignals: true
                function onDetected(text) { if (page.controller) page.controller.codeDetected(text) }
            }

            Column {
                objectName: "cameraUnavailable"
                anchors.centerIn: parent
                visible: !(scannerLoader.item && scannerLoader.item.cameraAvailable)
                spacing: 10
                TarlixIcon {
                    anchors.horizontalCenter: parent.horizontalCenter
                    name: "qr-scan"
                    color: TarlixTheme.cameraIcon
                    size: 40
                }
                Text {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: "Камера недоступна"
                    color: TarlixTheme.cameraText
                    font.pixelSize: 14
                }
            }
        }

        Rectangle {
            id: form
            anchors.bottom: parent.bottom
            width: parent.width
            height: formColumn.implicitHeight + 40
            radius: 20
            color: TarlixTheme.card
            border.width: 1
            border.color: TarlixTheme.border

            Column {
                id: formColumn
                x: 20
                y: 20
                width: parent.width - 40
                spacing: 12

                Text {
                    text: "Код"
                    color: TarlixTheme.textSecondary
                    font.pixelSize: 13
                }
                TextField {
                    id: codeField
                    objectName: "codeField"
                    height: 44
                    leftPadding: 14
                    rightPadding: 14
                    font.pixelSize: 15
                    width: parent.width
                    placeholderText: "Например: ABCdef1234"
                    placeholderTextColor: TarlixTheme.textMuted
                    color: TarlixTheme.textPrimary
                    onAccepted: connectButton.clicked()
                    background: Rectangle {
                        radius: 12
                        color: "transparent"
                        border.width: codeField.activeFocus ? 2 : 1
                        border.color: codeField.activeFocus ? TarlixTheme.accent : TarlixTheme.border
                    }
                }
                Rectangle {
                    id: connectButton
                    objectName: "connectButton"
                    signal clicked()
                    width: parent.width
                    height: 48
                    radius: 14
                    color: TarlixTheme.accent
                    readonly property bool busy: page.controller ? page.controller.busy : false
                    opacity: busy ? 0.85 : 1
                    onClicked: if (!busy && page.controller) page.controller.connectPressed(codeField.text)
                    Text {
                        anchors.centerIn: parent
                        visible: !connectButton.busy
                        text: "Подключить"
                        color: TarlixTheme.onAccent
                        font.pixelSize: 15
                        font.weight: Font.DemiBold
                    }
                    BusyIndicator {
                        anchors.centerIn: parent
                        visible: connectButton.busy
                        running: visible
                        width: 24
                        height: 24
                        palette.dark: TarlixTheme.onAccent
                    }
                    MouseArea {
                        anchors.fill: parent
                        cursorShape: Qt.PointingHandCursor
                        onClicked: connectButton.clicked()
                    }
                }
                Text {
                    width: parent.width
                    text: "Если камера не доступна — введите код вручную."
                    color: TarlixTheme.textMuted
                    font.pixelSize: 12
                    wrapMode: Text.Wrap
                }
            }
        }
    }
}
