import QtQuick
import Tarlix

// The second card of "Способы входа": another device, sign-out, the methods
// that confirm a deletion, and the deletion itself.
TarlixCard {
    id: card
    property AccountSecurityController controller
    signal addDevice()
    height: tiles.height + 2 * padding
    padding: 14

    Column {
        id: tiles
        width: parent.width
        spacing: 4
        SettingsTile {
            objectName: "tileAddDevice"
            width: parent.width
            enabled: !card.controller.busy
            opacity: enabled ? 1 : 0.6
            icon: "qr-code"
            title: "Добавить устройство"
            subtitle: "Показать QR-код для входа на другом устройстве"
            action: function () { card.addDevice() }
        }
        TileDivider {}
        SettingsTile {
            objectName: "tileSignOut"
            width: parent.width
            enabled: !card.controller.busy
            opacity: enabled ? 1 : 0.6
            icon: "logout"
            accent: TarlixTheme.textSecondary
            title: "Выйти"
            subtitle: "Завершить текущую сессию на этом устройстве"
            action: function () { card.controller.signOut() }
        }
        TileDivider {}
        SettingsTile {
            objectName: "tileDeletionMethods"
            width: parent.width
            enabled: !card.controller.busy
            opacity: enabled ? 1 : 0.6
            icon: "shield"
            accent: TarlixTheme.amber
            title: "Подтверждение удаления"
            subtitle: card.controller.deletionMethodsText
        }
        TileDivider {}
        SettingsTile {
            objectName: "tileDelete"
            width: parent.width
            enabled: !card.controller.busy
            opacity: enabled ? 1 : 0.6
            icon: "trash"
            accent: TarlixTheme.danger
            title: "Удалить аккаунт"
            subtitle: "Требуется повторное подтверждение личности"
            action: function () { card.controller.deleteAccount() }
        }
    }
}
