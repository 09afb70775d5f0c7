import QtQuick
import Tarlix

// The first card of "Способы входа": Google and Telegram, each with its
// unlink tile when the service allows it.
TarlixCard {
    id: card
    property AccountSecurityController controller
    height: tiles.height + 2 * padding
    padding: 14

    Column {
        id: tiles
        width: parent.width
        spacing: 4
        SettingsTile {
            objectName: "tileGoogle"
            width: parent.width
            enabled: !card.controller.busy
            opacity: enabled ? 1 : 0.6
            icon: "g-letter"
            accent: TarlixTheme.danger
            title: card.controller.googleTitle
            subtitle: card.controller.googleSubtitle
            action: function () { card.controller.linkGoogle() }
            trailing: Component {
                MethodStatusIcon { linked: card.controller.googleLinked; busy: card.controller.busy }
            }
        }
        TileDivider { visible: card.controller.googleUnlinkShown }
        SettingsTile {
            objectName: "tileUnlinkGoogle"
            width: parent.width
            visible: card.controller.googleUnlinkShown
            enabled: !card.controller.busy
            opacity: enabled ? 1 : 0.6
            icon: "link-off"
            accent: TarlixTheme.danger
            title: "Отвязать Google"
            subtitle: "Оставит другие способы входа активными"
            action: function () { card.controller.unlinkGoogle() }
        }
        TileDivider {}
        SettingsTile {
            objectName: "tileTelegram"
            width: parent.width
            enabled: !card.controller.busy
            opacity: enabled ? 1 : 0.6
            icon: "send"
            accent: TarlixTheme.telegram
            title: card.controller.telegramTitle
            subtitle: card.controller.telegramSubtitle
            action: function () { card.controller.linkTelegram() }
            trailing: Component {
                MethodStatusIcon { linked: card.controller.telegramLinked; busy: card.controller.busy }
            }
        }
        TileDivider { visible: card.controller.telegramUnlinkShown }
        SettingsTile {
            objectName: "tileUnlinkTelegram"
            width: parent.width
            visible: card.controller.telegramUnlinkShown
            enabled: !card.controller.busy
            opacity: enabled ? 1 : 0.6
            icon: "link-off"
            accent: TarlixTheme.danger
            title: "Отвязать Telegram"
            subtitle: "Оставит другие способы входа активными"
            action: function () { card.controller.unlinkTelegram() }
        }
    }
}
