import QtQuick
import QtQuick.Controls
import Tarlix

// "Способы входа": the sign-in methods with link and unlink, another device,
// sign-out and the account deletion.
Rectangle {
    id: page
    property HomeController home
    property AccountSecurityController controller: AccountSecurityController { home: page.home }
    signal closed()

    color: TarlixTheme.background

    Connections {
        target: page.controller
        function onNotice(text) { NoticeCenter.replace(text) }
        function onQueuedNotice(text) { NoticeCenter.show(text) }
    }
    Component.onDestruction: controller.detach()

    StackView {
        id: pages
        anchors.fill: parent
        initialItem: methodsPage
    }

    Component {
        id: pairingPage
        PairingShareScreen {
            controller: PairingShareController { context: page.home ? page.home.context : null }
            onClosed: pages.pop()
        }
    }

    Component {
        id: methodsPage
        Item {
            PairingPageHeader {
                id: header
                width: parent.width
                title: "Способы входа"
                onBack: page.closed()
            }
            TarlixSpinner {
                objectName: "securityLoading"
                anchors.centerIn: parent
                visible: page.controller.loading
            }
            Text {
                objectName: "securityError"
                anchors.centerIn: parent
                visible: !page.controller.loading && !page.controller.hasMethods
                text: "Не удалось загрузить способы входа"
                color: TarlixTheme.textSecondary
                font.pixelSize: 15
            }
            Flickable {
                anchors.top: header.bottom
                anchors.bottom: parent.bottom
                anchors.horizontalCenter: parent.horizontalCenter
                width: Math.min(parent.width - 32, 720)
                visible: !page.controller.loading && page.controller.hasMethods
                contentHeight: cards.height + 32
                clip: true
                boundsBehavior: Flickable.StopAtBounds

                Column {
                    id: cards
                    width: parent.width
                    spacing: 16
                    topPadding: 18

                    SecurityMethodsCard {
                        width: parent.width
                        controller: page.controller
                    }
                    SecurityAccountCard {
                        width: parent.width
                        controller: page.controller
                        onAddDevice: pages.push(pairingPage)
                    }
                }
            }
        }
    }

    ConfirmationDialog {
        request: page.controller.confirmation
    }
    BrowserWaitOverlay {
        wait: page.controller.googleWait
    }
    BottomSheet {
        id: deleteSheet
        objectName: "deleteSheet"
        visible: page.controller.deleteSheetOpen
        onClosed: page.controller.closeDeleteSheet()
        Repeater {
            model: page.controller.deleteSheetMethods
            SheetEntry {
                required property string modelData
                objectName: "delete_" + modelData
                icon: modelData === "google" ? "g-letter" : "send"
                iconColor: modelData === "google" ? TarlixTheme.danger : TarlixTheme.telegram
                text: modelData === "google" ? "Подтвердить через Google" : "Подтвердить через Telegram"
                onClicked: page.controller.chooseDeleteMethod(modelData)
            }
        }
    }
}
