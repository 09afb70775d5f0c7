import QtQuick
import Tarlix

// The server picker: "Авто" and every server in the order given; a tap hands
// the choice to the view-model.
DesktopSectionFrame {
    id: page
    property HomeController home

    title: "Серверы"
    subtitle: "Выбор региона и ручное переключение узла подключения."

    Flickable {
        anchors.fill: parent
        contentHeight: column.height + 24
        clip: true
        boundsBehavior: Flickable.StopAtBounds

        Column {
            id: column
            width: parent.width
            spacing: 10
            topPadding: 4

            TarlixCard {
                id: autoCard
                objectName: "autoEntry"
                width: parent.width
                height: 72
                readonly property bool selected: page.home !== null && page.home.autoSelected
                action: function () { if (page.home) page.home.selectServer("") }
                Item {
                    anchors.fill: parent
                    AutoServerBadge {
                        id: autoBadge
                        anchors.left: parent.left
                        anchors.verticalCenter: parent.verticalCenter
                        background: autoCard.selected ? TarlixTheme.accentTint : TarlixTheme.chip
                    }
                    Text {
                        anchors.left: autoBadge.right
                        anchors.leftMargin: 14
                        anchors.verticalCenter: parent.verticalCenter
                        text: "Авто"
                        color: TarlixTheme.textPrimary
                        font.pixelSize: 15
                        font.weight: Font.Medium
                    }
                    TarlixIcon {
                        objectName: "autoCheck"
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        visible: autoCard.selected
                        name: "check-circle"
                        size: 22
                        color: TarlixTheme.accent
                    }
                }
            }

            Flow {
                id: grid
                width: parent.width
                spacing: 8
                readonly property real cardWidth: Math.floor((width - 16) / 3)
                Repeater {
                    model: page.home ? page.home.servers : null
                    TarlixCard {
                        id: serverCard
                        required property string serverId
                        required property string displayName
                        required property bool selected
                        required property string flagUrl
                        required property string flagEmoji
                        required property bool hasCountryCode
                        objectName: "server_" + serverId
                        width: grid.cardWidth
                        height: 68
                        padding: 14
                        action: function () { if (page.home) page.home.selectServer(serverCard.serverId) }
                        Item {
                            anchors.fill: parent
                            CountryFlagBadge {
                                id: flag
                                anchors.left: parent.left
                                anchors.verticalCenter: parent.verticalCenter
                                background: serverCard.selected ? TarlixTheme.accentTint : TarlixTheme.chip
                                flagUrl: serverCard.flagUrl
                                flagEmoji: serverCard.flagEmoji
                                hasCountryCode: serverCard.hasCountryCode
                                selected: serverCard.selected
                                muted: TarlixTheme.textSecondary
                            }
                            Text {
                                anchors.left: flag.right
                                anchors.leftMargin: 12
                                anchors.right: check.visible ? check.left : parent.right
                                anchors.rightMargin: check.visible ? 8 : 0
                                anchors.verticalCenter: parent.verticalCenter
                                text: serverCard.displayName
                                color: TarlixTheme.textPrimary
                                font.pixelSize: 13
                                font.weight: Font.Medium
                                elide: Text.ElideRight
                                maximumLineCount: 1
                            }
                            TarlixIcon {
                                id: check
                                anchors.right: parent.right
                                anchors.verticalCenter: parent.verticalCenter
                                visible: serverCard.selected
                                name: "check-circle"
                                size: 20
                                color: TarlixTheme.accent
                            }
                        }
                    }
                }
            }
        }
    }
}
