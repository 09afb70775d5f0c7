import QtQuick
import QtQuick.Window
import Tarlix

// The signed-in window: sidebar on the left, the current section's page on
// the right.
Item {
    id: shell
    property HomeController home
    readonly property Navigator navigator: home ? home.navigator : null
    // Where the window's notices show: the page area (never over the
    // sidebar), or the stand-alone page shown over the shell; above the
    // page's bottom action when it has one (its `noticeClearance`).
    readonly property Item noticeArea: standalonePage.active ? standalonePage : pageArea
    readonly property Item noticePage: standalonePage.active ? standalonePage.item : page.item
    readonly property real noticeClearance: noticePage && noticePage.noticeClearance ? noticePage.noticeClearance : 0

    Rectangle {
        anchors.fill: parent
        color: TarlixTheme.background
    }

    // Hidden in the tray or minimised, nothing on the shell ticks.
    Binding {
        target: shell.home
        property: "onScreen"
        when: shell.home !== null
        value: shell.Window.window !== null && shell.Window.window.visible
               && shell.Window.visibility !== Window.Minimized
               && shell.Window.visibility !== Window.Hidden
    }

    TarlixCard {
        id: sidebar
        objectName: "sidebar"
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.bottom: updateBar.top
        anchors.margins: 14
        width: 228
        padding: 14

        Item {
            anchors.fill: parent

            Item {
                id: header
                objectName: "sidebarHeader"
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.top: parent.top
                height: 56
                TarlixLogo {
                    id: logo
                    anchors.left: parent.left
                    anchors.verticalCenter: parent.verticalCenter
                    size: 42
                }
                Column {
                    anchors.left: logo.right
                    anchors.leftMargin: 12
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 3
                    Text {
                        text: "Tarlix"
                        color: TarlixTheme.textPrimary
                        font.pixelSize: 18
                        font.weight: Font.Bold
                    }
                    // A long status ("Соединение потеряно") wraps to a
                    // second line inside the card.
                    Item {
                        width: parent.width
                        height: statusText.height
                        Rectangle {
                            id: statusDot
                            y: Math.round((statusText.font.pixelSize * 1.3 - height) / 2)
                            width: 8
                            height: 8
                            radius: 4
                            color: shell.home ? shell.home.statusColor : TarlixTheme.textMuted
                        }
                        Text {
                            id: statusText
                            objectName: "sidebarStatus"
                            anchors.left: statusDot.right
                            anchors.leftMargin: 6
                            anchors.right: parent.right
                            text: shell.home ? shell.home.sidebarStatusText : ""
                            color: shell.home ? shell.home.statusColor : TarlixTheme.textMuted
                            font.pixelSize: 12
                            font.weight: Font.Medium
                            wrapMode: Text.Wrap
                            maximumLineCount: 2
                            elide: Text.ElideRight
                        }
                    }
                }
                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: if (shell.home) shell.home.showSection(HomeController.Profile)
                }
            }

            Column {
                id: nav
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.top: header.bottom
                anchors.topMargin: 18
                spacing: 4
                Repeater {
                    model: [
                        { section: HomeController.Dashboard, name: "dashboard", label: "Главная", icon: "home" },
                        { section: HomeController.Servers, name: "servers", label: "Серверы", icon: "server" },
                        { section: HomeController.Plans, name: "plans", label: "Тарифы", icon: "card" },
                        { section: HomeController.Profile, name: "profile", label: "Профиль", icon: "user" },
                        { section: HomeController.Settings, name: "settings", label: "Настройки", icon: "sliders" },
                        { section: HomeController.Logs, name: "logs", label: "Журнал", icon: "file-text" }
                    ]
                    WindowsSidebarNavItem {
                        required property var modelData
                        objectName: "nav_" + modelData.name
                        width: nav.width
                        icon: modelData.icon
                        label: modelData.label
                        selected: shell.home !== null && shell.home.section === modelData.section
                        onTapped: if (shell.home) shell.home.showSection(modelData.section)
                    }
                }
            }

            Column {
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                spacing: 6
                WindowsSidebarNavItem {
                    objectName: "promoButton"
                    width: parent.width
                    icon: "gift"
                    label: "Промокод"
                    onTapped: if (shell.home) shell.home.showSection(HomeController.Settings)
                }
                WindowsSidebarNavItem {
                    objectName: "signOutButton"
                    width: parent.width
                    icon: "logout"
                    label: "Выйти"
                    onTapped: if (shell.home) shell.home.signOut()
                }
            }
        }
    }

    Item {
        id: pageArea
        anchors.left: sidebar.right
        anchors.leftMargin: 14
        anchors.right: parent.right
        anchors.rightMargin: 14
        anchors.top: parent.top
        anchors.topMargin: 14 + 8
        anchors.bottom: updateBar.top
        anchors.bottomMargin: 14

        Loader {
            id: page
            objectName: "sectionPage"
            anchors.top: parent.top
            anchors.bottom: parent.bottom
            anchors.horizontalCenter: parent.horizontalCenter
            width: Math.min(parent.width - 16, 980)
            sourceComponent: {
                switch (shell.home ? shell.home.section : HomeController.Dashboard) {
                case HomeController.Servers: return serversPage;
                case HomeController.Plans: return plansPage;
                case HomeController.Profile: return profilePage;
                case HomeController.Settings: return settingsPage;
                case HomeController.Logs: return logsPage;
                }
                return dashboardPage;
            }
        }
    }

    UpdateBar {
        id: updateBar
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        context: shell.home ? shell.home.context : null
    }

    // Stand-alone pages over the whole shell, as the navigator says; each
    // page leaves through the navigator (back, or close with its result).
    Rectangle {
        anchors.fill: parent
        visible: standalonePage.active
        color: TarlixTheme.background
        MouseArea { anchors.fill: parent; hoverEnabled: true }
    }
    Loader {
        id: standalonePage
        objectName: "standalonePage"
        anchors.fill: parent
        anchors.margins: 14
        active: shell.navigator !== null && shell.navigator.current !== Navigator.NoPage
        sourceComponent: shell.pageComponent(shell.navigator ? shell.navigator.current : Navigator.NoPage)
    }

    function pageComponent(page) {
        switch (page) {
        case Navigator.Tariffs: return tariffsPage;
        case Navigator.Logs: return logsStandalonePage;
        case Navigator.Settings: return settingsStandalonePage;
        case Navigator.SplitApps: return splitAppsPage;
        case Navigator.SplitRules: return splitRulesPage;
        case Navigator.PairingShare: return pairingSharePage;
        case Navigator.AccountSecurity: return accountSecurityPage;
        case Navigator.Referral: return referralPage;
        }
        return null;
    }

    Component { id: dashboardPage; DashboardPage { home: shell.home } }
    Component { id: serversPage; ServerScreen { home: shell.home } }
    Component { id: plansPage; TariffsScreen { home: shell.home; embedded: true } }
    Component { id: tariffsPage; TariffsScreen { home: shell.home; embedded: false } }
    Component { id: settingsPage; SettingsScreen { home: shell.home; embedded: true } }
    Component { id: settingsStandalonePage; SettingsScreen { home: shell.home; embedded: false } }
    // The split tunnelling editors work on the editor the page was opened with.
    Component { id: splitAppsPage; SplitAppsScreen { editor: shell.navigator ? shell.navigator.subject : null } }
    Component { id: splitRulesPage; SplitTextRulesScreen { editor: shell.navigator ? shell.navigator.subject : null } }
    Component { id: logsPage; VpnLogsScreen { home: shell.home; embedded: true } }
    Component { id: logsStandalonePage; VpnLogsScreen { home: shell.home; embedded: false } }
    Component { id: profilePage; ProfileScreen { home: shell.home } }
    Component {
        id: pairingSharePage
        PairingShareScreen {
            controller: PairingShareController { context: shell.home ? shell.home.context : null }
            onClosed: shell.navigator.back()
        }
    }
    Component { id: accountSecurityPage; AccountSecurityPage { home: shell.home; onClosed: shell.navigator.back() } }
    Component { id: referralPage; ReferralPage { home: shell.home; onClosed: shell.navigator.back() } }
}
