import QtQuick
import Tarlix

// The dashboard: tunnel state with the connect button, the kill switch as the
// host reports it, the selected server, three metrics and the two links.
DesktopSectionFrame {
    id: page
    property HomeController home

    title: "Главная"
    subtitle: "Панель управления Tarlix VPN."

    Flickable {
        anchors.fill: parent
        contentHeight: content.height + 24
        clip: true
        boundsBehavior: Flickable.StopAtBounds

        Column {
            id: content
            width: parent.width
            spacing: 14
            topPadding: 4

            TarlixCard {
                id: statusCard
                width: parent.width
                height: 104
                padding: 20
                Item {
                    anchors.fill: parent
                    Rectangle {
                        id: statusDot
                        anchors.left: parent.left
                        anchors.verticalCenter: parent.verticalCenter
                        width: 12
                        height: 12
                        radius: 6
                        color: page.home ? page.home.statusColor : TarlixTheme.textMuted
                    }
                    Column {
                        anchors.left: statusDot.right
                        anchors.leftMargin: 14
                        anchors.right: endBlocking.visible ? endBlocking.left : connect.left
                        anchors.rightMargin: 16
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 4
                        Text {
                            objectName: "statusTitle"
                            width: parent.width
                            text: page.home ? page.home.statusTitle : ""
                            color: TarlixTheme.textPrimary
                            font.pixelSize: 20
                            fontSizeMode: Text.HorizontalFit
                            minimumPixelSize: 15
                            font.weight: Font.Bold
                            elide: Text.ElideRight
                        }
                        Text {
                            objectName: "statusSubtitle"
                            width: parent.width
                            text: page.home ? page.home.statusSubtitle : ""
                            color: TarlixTheme.textSecondary
                            font.pixelSize: 13
                            wrapMode: Text.WordWrap
                            maximumLineCount: 2
                            elide: Text.ElideRight
                        }
                    }
                    // Ends the blocking of a lost tunnel's kill switch.
                    Rectangle {
                        id: endBlocking
                        objectName: "endBlockingControl"
                        visible: page.home !== null && page.home.endBlockingVisible
                        anchors.right: connect.left
                        anchors.rightMargin: 12
                        anchors.verticalCenter: parent.verticalCenter
                        width: endBlockingLabel.implicitWidth + 32
                        height: 44
                        radius: 22
                        color: "transparent"
                        border.width: 1
                        border.color: TarlixTheme.border
                        Text {
                            id: endBlockingLabel
                            anchors.centerIn: parent
                            text: "Отключить"
                            color: TarlixTheme.textPrimary
                            font.pixelSize: 15
                            font.weight: Font.DemiBold
                        }
                        TapHandler {
                            onTapped: if (page.home) page.home.endBlocking()
                        }
                        HoverHandler { cursorShape: Qt.PointingHandCursor }
                    }
                    ConnectButton {
                        id: connect
                        objectName: "connectControl"
                        anchors.right: parent.right
                        anchors.rightMargin: 6
                        anchors.verticalCenter: parent.verticalCenter
                        home: page.home
                    }
                }
            }

            Row {
                objectName: "killSwitchLine"
                visible: page.home !== null && page.home.killSwitchText.length > 0
                spacing: 6
                leftPadding: 4
                TarlixIcon {
                    anchors.verticalCenter: parent.verticalCenter
                    name: "shield"
                    size: 14
                    color: TarlixTheme.textSecondary
                }
                Text {
                    objectName: "killSwitchText"
                    anchors.verticalCenter: parent.verticalCenter
                    text: page.home ? page.home.killSwitchText : ""
                    color: TarlixTheme.textSecondary
                    font.pixelSize: 12
                }
            }

            TarlixCard {
                id: serverCard
                objectName: "serverCard"
                width: parent.width
                height: 76
                action: function () { if (page.home) page.home.showSection(HomeController.Servers) }
                Item {
                    anchors.fill: parent
                    Loader {
                        id: badge
                        anchors.left: parent.left
                        anchors.verticalCenter: parent.verticalCenter
                        sourceComponent: page.home && page.home.autoSelected ? autoBadge : flagBadge
                    }
                    Component {
                        id: autoBadge
                        AutoServerBadge { background: TarlixTheme.accentTint }
                    }
                    Component {
                        id: flagBadge
                        CountryFlagBadge {
                            background: TarlixTheme.accentTint
                            flagUrl: page.home ? page.home.selectedFlagUrl : ""
                            flagEmoji: page.home ? page.home.selectedFlagEmoji : ""
                            hasCountryCode: page.home ? page.home.selectedFlagUrl.length > 0 : false
                            selected: true
                        }
                    }
                    Column {
                        anchors.left: badge.right
                        anchors.leftMargin: 14
                        anchors.right: chip.left
                        anchors.rightMargin: 12
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 2
                        Text {
                            text: "Сервер"
                            color: TarlixTheme.textMuted
                            font.pixelSize: 12
                        }
                        Text {
                            objectName: "selectedServerLabel"
                            width: parent.width
                            text: page.home ? page.home.selectedServerLabel : ""
                            color: TarlixTheme.textPrimary
                            font.pixelSize: 16
                            font.weight: Font.DemiBold
                            elide: Text.ElideRight
                        }
                    }
                    Rectangle {
                        id: chip
                        anchors.right: chevron.left
                        anchors.rightMargin: 10
                        anchors.verticalCenter: parent.verticalCenter
                        visible: page.home !== null && page.home.connected
                        width: visible ? chipText.implicitWidth + 20 : 0
                        height: 28
                        radius: 14
                        color: TarlixTheme.accentTint
                        Text {
                            id: chipText
                            anchors.centerIn: parent
                            text: page.home ? page.home.latencyText : ""
                            color: TarlixTheme.accent
                            font.pixelSize: 13
                            font.weight: Font.DemiBold
                        }
                    }
                    TarlixIcon {
                        id: chevron
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        name: "chevron-right"
                        size: 20
                        color: TarlixTheme.textMuted
                    }
                }
            }

            Row {
                id: metrics
                width: parent.width
                spacing: 14
                readonly property real tileWidth: (width - 2 * spacing) / 3
                DashboardMetricCard {
                    width: metrics.tileWidth
                    icon: "clock"
                    label: "Сессия"
                    value: page.home ? page.home.sessionMetric : "—"
                }
                DashboardMetricCard {
                    width: metrics.tileWidth
                    icon: "activity"
                    label: "Пинг"
                    value: page.home ? page.home.pingMetric : "—"
                }
                DashboardMetricCard {
                    width: metrics.tileWidth
                    icon: "cpu"
                    label: "Runtime"
                    value: page.home ? page.home.runtimeMetric : "—"
                }
            }

            Row {
                spacing: 10
                LinkButton {
                    icon: "globe"
                    label: "Наш Сайт"
                    onTapped: if (page.home) page.home.openWebsite()
                }
                LinkButton {
                    icon: "send"
                    label: "Наш Telegram"
                    onTapped: if (page.home) page.home.openTelegram()
                }
            }
        }
    }
}
