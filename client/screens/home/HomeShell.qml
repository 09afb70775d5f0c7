import QtQuick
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

        // Each section is built when shown: its screen (and the types it
        // uses) loads only once the user opens it.
        Loader {
            id: page
            objectName: "sectionPage"
            anchors.top: parent.top
            anchors.bottom: parent.bottom
            anchors.horizontalCenter: parent.horizontalCenter
            width: Math.min(parent.width - 16, 980)
            readonly property int section: shell.home ? shell.home.section : HomeController.Dashboard
            onSectionChanged: shell.showSection(section)
            Component.onCompleted: shell.showSection(section)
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
        Component.onCompleted: shell.showPage()
    }
    Connections {
        target: shell.navigator
        function onCurrentChanged() { shell.showPage() }
    }
    // A page that says it is done returns through the navigator.
    Connections {
        target: standalonePage.item
        ignoreUnknownSignals: true
        function onClosed() { if (shell.navigator) shell.navigator.back() }
    }

    function screenUrl(path) { return Qt.resolvedUrl("../" + path) }

    function showSection(section) {
        const withHome = { home: shell.home };
        switch (section) {
        case HomeController.Servers:
            page.setSource(screenUrl("home/ServerScreen.qml"), withHome); return;
        case HomeController.Plans:
            page.setSource(screenUrl("billing/TariffsScreen.qml"), { home: shell.home, embedded: true }); return;
        case HomeController.Profile:
            page.setSource(screenUrl("account/ProfileScreen.qml"), withHome); return;
        case HomeController.Settings:
            page.setSource(screenUrl("settings/SettingsScreen.qml"), { home: shell.home, embedded: true }); return;
        case HomeController.Logs:
            page.setSource(screenUrl("settings/VpnLogsScreen.qml"), { home: shell.home, embedded: true }); return;
        }
        page.setSource(screenUrl("home/DashboardPage.qml"), withHome);
    }

    function showPage() {
        const withHome = { home: shell.home };
        // The split tunnelling editors work on the editor the page was opened with.
        const subject = { editor: shell.navigator ? shell.navigator.subject : null };
        switch (shell.navigator ? shell.navigator.current : Navigator.NoPage) {
        case Navigator.Tariffs:
            standalonePage.setSource(screenUrl("billing/TariffsScreen.qml"), { home: shell.home, embedded: false }); return;
        case Navigator.Logs:
            standalonePage.setSource(screenUrl("settings/VpnLogsScreen.qml"), { home: shell.home, embedded: false }); return;
        case Navigator.Settings:
            standalonePage.setSource(screenUrl("settings/SettingsScreen.qml"), { home: shell.home, embedded: false }); return;
        case Navigator.SplitApps:
            standalonePage.setSource(screenUrl("settings/SplitAppsScreen.qml"), subject); return;
        case Navigator.SplitRules:
            standalonePage.setSource(screenUrl("settings/SplitTextRulesScreen.qml"), subject); return;
        case Navigator.PairingShare:
            standalonePage.setSource(screenUrl("home/PairingSharePage.qml"), withHome); return;
        case Navigator.AccountSecurity:
            standalonePage.setSource(screenUrl("account/AccountSecurityPage.qml"), withHome); return;
        case Navigator.Referral:
            standalonePage.setSource(screenUrl("account/ReferralPage.qml"), withHome); return;
        }
        standalonePage.source = "";
    }
}
