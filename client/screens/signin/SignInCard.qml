import QtQuick
import Tarlix

// The card with the three ways in and the terms line.
Rectangle {
    id: card
    property AuthController controller
    property var actionVisible: [true, true, true]
    signal deviceRequested()

    readonly property bool busy: controller ? controller.loading : false

    height: column.implicitHeight + 64
    radius: 32
    color: TarlixTheme.card
    border.width: 1
    border.color: TarlixTheme.border

    Column {
        id: column
        x: 32
        y: 32
        width: card.width - 64
        spacing: 0

        Text {
            width: parent.width
            text: "Вход в Tarlix"
            color: TarlixTheme.textPrimary
            font.pixelSize: 26
            font.weight: Font.Bold
        }
        Item { width: 1; height: 10 }
        Text {
            width: parent.width
            text: "Выберите способ входа. После авторизации откроется Windows-панель с серверами, журналом и настройками."
            color: TarlixTheme.textSecondary
            font.pixelSize: 14
            lineHeight: 1.2
            wrapMode: Text.Wrap
        }
        Item { width: 1; height: 28 }

        AnimatedAuthAction {
            width: parent.width
            shown: card.actionVisible[0]
            hiddenOffsetX: -0.12
            hiddenOffsetY: 0.24
            GoogleAuthButton {
                objectName: "googleButton"
                enabled: !card.busy
                onClicked: card.controller.loginWithGoogle()
            }
        }
        Item { width: 1; height: 12 }
        AnimatedAuthAction {
            width: parent.width
            shown: card.actionVisible[1]
            hiddenOffsetY: 0.2
            AuthActionButton {
                objectName: "telegramButton"
                enabled: !card.busy
                fill: TarlixTheme.messenger
                iconName: "send"
                text: "Войти через Telegram"
                onClicked: card.controller.loginWithTelegram()
            }
        }
        Item { width: 1; height: 24 }
        AnimatedAuthAction {
            width: parent.width
            shown: card.actionVisible[2]
            hiddenOffsetX: 0.12
            hiddenOffsetY: 0.16
            AuthActionButton {
                objectName: "deviceButton"
                enabled: !card.busy
                fill: "transparent"
                outline: TarlixTheme.border
                iconName: "qr-scan"
                iconColor: TarlixTheme.accent
                textColor: TarlixTheme.textPrimary
                text: "Добавить устройство"
                onClicked: card.deviceRequested()
            }
        }
        Item { width: 1; height: 24 }

        Text {
            id: terms
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            textFormat: Text.StyledText
            color: TarlixTheme.textMuted
            font.pixelSize: 12
            linkColor: TarlixTheme.accent
            text: "Продолжая, вы соглашаетесь с <a href=\"terms\"><u>Условиями использования</u></a> и "
                + "<a href=\"privacy\"><u>Политикой конфиденциальности</u></a>"
            HoverHandler {
                cursorShape: terms.hoveredLink.length > 0 ? Qt.PointingHandCursor : Qt.ArrowCursor
            }
        }
    }
}
