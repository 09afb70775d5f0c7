import QtQuick
import Tarlix

// The settings screen: the home's "Настройки" section (embedded) or a
// stand-alone page with a title bar and a back action. Every row binds to
// the SettingsController; the split tunnelling editors open as pages of the
// home (embedded) or over this page (stand-alone).
Item {
    id: screen
    property HomeController home
    property bool embedded: true
    readonly property SettingsController controller: settings

    SettingsController {
        id: settings
        home: screen.home
        embedded: screen.embedded
        onPromoDialogRequested: promoDialog.open()
    }
    Component.onCompleted: settings.open()

    DesktopSectionFrame {
        anchors.fill: parent
        visible: screen.embedded
        title: settings.title
        subtitle: settings.subtitle
        Loader {
            anchors.fill: parent
            active: screen.embedded
            sourceComponent: body
        }
    }

    Item {
        anchors.fill: parent
        visible: !screen.embedded
        TitleBar {
            id: titleBar
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            title: settings.title
            onBack: settings.close()
        }
        Loader {
            anchors.top: titleBar.bottom
            anchors.topMargin: 16
            anchors.bottom: parent.bottom
            anchors.horizontalCenter: parent.horizontalCenter
            width: Math.min(parent.width, 980)
            active: !screen.embedded
            sourceComponent: body
        }
    }

    // The stand-alone page shows its editors over itself.
    Rectangle {
        anchors.fill: parent
        visible: !screen.embedded && settings.activeEditor !== null
        color: TarlixTheme.background
        MouseArea { anchors.fill: parent; hoverEnabled: true }
        Loader {
            anchors.fill: parent
            active: parent.visible
            sourceComponent: settings.activeEditor && settings.activeEditor.kind === "apps" ? appsEditor : rulesEditor
        }
    }
    Component { id: appsEditor; SplitAppsScreen { editor: settings.activeEditor } }
    Component { id: rulesEditor; SplitTextRulesScreen { editor: settings.activeEditor } }

    PromoCodeDialog {
        id: promoDialog
        objectName: "promoDialog"
        onSubmitted: (code) => settings.activatePromo(code)
    }
    ModePickerSheet {
        id: modeSheet
        objectName: "modeSheet"
        options: settings.modeOptions
        current: settings.protocolPreference
        onChosen: (value) => settings.chooseMode(value)
    }

    Component {
        id: body
        Flickable {
            objectName: "settingsList"
            contentHeight: column.height + 24
            clip: true
            boundsBehavior: Flickable.StopAtBounds

            Column {
                id: column
                width: parent.width
                spacing: 14
                topPadding: 4

                SettingsGroup {
                    width: column.width
                    SwitchRow {
                        objectName: "darkThemeRow"
                        width: parent.width
                        icon: "moon"
                        title: "Тёмная тема"
                        subtitle: settings.themeSubtitle
                        checked: settings.themeDark
                        onToggled: (on) => settings.setDarkTheme(on)
                    }
                }
                SettingsGroup {
                    width: column.width
                    SwitchRow {
                        objectName: "systemThemeRow"
                        width: parent.width
                        icon: "monitor"
                        title: "Как в системе"
                        subtitle: "Следовать за темой ОС"
                        checked: settings.themeFollowsSystem
                        onToggled: (on) => settings.setFollowSystemTheme(on)
                    }
                }
                SettingsGroup {
                    width: column.width
                    SettingsTile {
                        objectName: "promoRow"
                        width: parent.width
                        icon: "gift"
                        accent: TarlixTheme.amber
                        title: "Активировать промокод"
                        subtitle: settings.promoSubtitle
                        action: function () { settings.requestPromoCode() }
                    }
                }
                SettingsGroup {
                    width: column.width
                    SwitchRow {
                        objectName: "autostartRow"
                        width: parent.width
                        icon: "power"
                        title: "Автозапуск"
                        subtitle: settings.autostartSubtitle
                        checked: settings.autostartOn
                        onToggled: (on) => settings.setAutostart(on)
                    }
                    SettingsDivider { width: parent.width }
                    SwitchRow {
                        objectName: "killSwitchRow"
                        width: parent.width
                        icon: "shield"
                        title: "Kill Switch"
                        subtitle: settings.killSwitchSubtitle
                        checked: settings.killSwitchOn
                        onToggled: (on) => settings.setKillSwitch(on)
                    }
                    SettingsDivider { width: parent.width }
                    SwitchRow {
                        objectName: "killSwitchStrictRow"
                        width: parent.width
                        icon: "lock"
                        title: "Строгий Kill Switch"
                        subtitle: settings.killSwitchStrictSubtitle
                        checked: settings.killSwitchStrictOn
                        switchEnabled: settings.killSwitchOn
                        onToggled: (on) => settings.setKillSwitchStrict(on)
                    }
                    SettingsDivider { width: parent.width }
                    SettingsTile {
                        objectName: "splitSummaryRow"
                        width: parent.width
                        icon: "split"
                        title: "Раздельное туннелирование"
                        subtitle: settings.splitSummary
                    }
                    SettingsDivider { width: parent.width }
                    SwitchRow {
                        objectName: "splitEnabledRow"
                        width: parent.width
                        icon: "route"
                        title: "Включить split tunneling"
                        subtitle: "v1: весь трафик через VPN, выбранные правила идут напрямую"
                        checked: settings.splitEnabled
                        switchEnabled: !settings.splitLoading
                        onToggled: (on) => settings.setSplitEnabled(on)
                    }
                    SettingsDivider { width: parent.width }
                    SwitchRow {
                        objectName: "allowLanRow"
                        width: parent.width
                        icon: "server"
                        title: "LAN в обход VPN"
                        subtitle: "Локальная сеть, роутер и принтеры идут напрямую"
                        checked: settings.allowLan
                        switchEnabled: !settings.splitLoading
                        onToggled: (on) => settings.setAllowLan(on)
                    }
                    SettingsDivider { width: parent.width }
                    SwitchRow {
                        objectName: "blockIpv6Row"
                        width: parent.width
                        icon: "shield-admin"
                        title: "Блокировать IPv6 вне VPN"
                        subtitle: settings.blockIpv6Subtitle
                        checked: settings.blockIpv6OutsideVpn
                        switchEnabled: !settings.splitLoading
                        onToggled: (on) => settings.setBlockIpv6OutsideVpn(on)
                    }
                    SettingsDivider { width: parent.width }
                    SettingsTile {
                        objectName: "appsRow"
                        width: parent.width
                        icon: "monitor"
                        title: "Приложения в обход VPN"
                        subtitle: settings.appsCountText
                        action: settings.splitLoading ? null : function () { settings.editApps() }
                    }
                    SettingsDivider { width: parent.width }
                    SettingsTile {
                        objectName: "domainsRow"
                        width: parent.width
                        icon: "globe"
                        title: "Домены в обход VPN"
                        subtitle: settings.domainsCountText
                        action: settings.splitLoading ? null : function () { settings.editDomains() }
                    }
                    SettingsDivider { width: parent.width }
                    SettingsTile {
                        objectName: "cidrsRow"
                        width: parent.width
                        icon: "route"
                        title: "CIDR в обход VPN"
                        subtitle: settings.cidrsCountText
                        action: settings.splitLoading ? null : function () { settings.editCidrs() }
                    }
                    SettingsDivider { width: parent.width }
                    SettingsTile {
                        objectName: "logsRow"
                        width: parent.width
                        icon: "file-text"
                        title: "Журнал VPN"
                        subtitle: "Логи sing-box"
                        action: function () { settings.openLogs() }
                    }
                }
                SettingsGroup {
                    width: column.width
                    SettingsTile {
                        objectName: "supportRow"
                        width: parent.width
                        icon: "message"
                        title: "Поддержка"
                        action: function () { settings.openSupport() }
                        trailing: Component {
                            Text {
                                text: "Связаться"
                                color: TarlixTheme.accent
                                font.pixelSize: 14
                                font.weight: Font.DemiBold
                            }
                        }
                    }
                    SettingsDivider { width: parent.width }
                    SettingsTile {
                        objectName: "privacyRow"
                        width: parent.width
                        icon: "lock"
                        accent: TarlixTheme.textSecondary
                        title: "Приватность"
                        subtitle: "Не храним логи трафика"
                    }
                }
                SettingsGroup {
                    width: column.width
                    SettingsTile {
                        objectName: "modeRow"
                        width: parent.width
                        icon: "bolt"
                        title: "Режим подключения"
                        subtitle: settings.modeDescription
                        opacity: settings.modeLoading ? 0.55 : 1.0
                        action: settings.modeLoading ? null : function () { modeSheet.open() }
                        trailing: Component {
                            Rectangle {
                                objectName: "modePill"
                                implicitWidth: pillText.implicitWidth + 24
                                implicitHeight: 28
                                radius: 14
                                color: TarlixTheme.accentTint
                                Text {
                                    id: pillText
                                    anchors.centerIn: parent
                                    text: settings.modeLabel
                                    color: TarlixTheme.accent
                                    font.pixelSize: 13
                                    font.weight: Font.DemiBold
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}
