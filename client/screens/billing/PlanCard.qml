import QtQuick
import Tarlix

// One plan card of the tariff carousel: the benefits, the title and
// subtitle, the struck-through reference price, the price row with its
// savings badge, the line under the price and the total. The card of the
// page in view wears an accent border and a faint glow.
Item {
    id: card
    property var figures: ({})
    property bool current: false
    signal tapped()

    readonly property var benefits: [
        { text: "YouTube 4K без ограничений", icon: "youtube", color: TarlixTheme.benefitYoutube },
        { text: "Telegram звонки и сообщения", icon: "telegram", color: TarlixTheme.benefitTelegram },
        { text: "Instagram без блокировок", icon: "instagram", color: TarlixTheme.benefitInstagram },
        { text: "Без логов", icon: "shield", color: TarlixTheme.accent }
    ]

    Rectangle {
        objectName: "planGlow"
        anchors.fill: face
        anchors.margins: -6
        radius: face.radius + 6
        visible: card.current
        color: "transparent"
        border.width: 6
        border.color: TarlixTheme.accentOutline
    }
    Rectangle {
        id: face
        objectName: "planFace"
        anchors.fill: parent
        radius: 22
        color: TarlixTheme.card
        border.width: card.current ? 2.4 : 1
        border.color: card.current ? TarlixTheme.accent : TarlixTheme.border
    }

    Column {
        id: content
        anchors.centerIn: parent
        width: parent.width - 36
        spacing: 6
        // A short card (a small window, the promo banner above) shrinks its
        // content rather than cutting it.
        scale: Math.min(1, (card.height - 24) / Math.max(1, implicitHeight))

        Column {
            anchors.horizontalCenter: parent.horizontalCenter
            width: Math.min(parent.width, 280)
            spacing: 6
            bottomPadding: 6
            Repeater {
                model: card.benefits
                Row {
                    required property var modelData
                    spacing: 10
                    Rectangle {
                        width: 34
                        height: 34
                        radius: 10
                        color: TarlixTheme.withAlpha(modelData.color, 0.10)
                        TarlixIcon {
                            anchors.centerIn: parent
                            name: modelData.icon
                            color: modelData.color
                            size: 18
                        }
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: modelData.text
                        color: TarlixTheme.textPrimary
                        font.pixelSize: 13
                        font.weight: Font.Medium
                    }
                }
            }
        }

        Text {
            objectName: "planTitle"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: card.figures.title || ""
            color: TarlixTheme.textPrimary
            font.pixelSize: 24
            font.weight: Font.ExtraBold
            elide: Text.ElideRight
        }
        Text {
            objectName: "planSubtitle"
            width: parent.width
            visible: text.length > 0
            horizontalAlignment: Text.AlignHCenter
            text: card.figures.subtitle || ""
            color: TarlixTheme.textMuted
            font.pixelSize: 13
        }
        Text {
            objectName: "planStruck"
            width: parent.width
            visible: text.length > 0
            horizontalAlignment: Text.AlignHCenter
            text: card.figures.struck || ""
            color: TarlixTheme.struckPrice
            font.pixelSize: 15
            font.strikeout: true
        }
        Item {
            width: parent.width
            height: priceText.implicitHeight
            Row {
                anchors.horizontalCenter: parent.horizontalCenter
                height: parent.height
                spacing: 10
                Text {
                    id: priceText
                    objectName: "planPrice"
                    width: Math.min(implicitWidth, content.width - (badge.visible ? badge.width + 10 : 0))
                    text: card.figures.price || ""
                    color: TarlixTheme.accent
                    font.pixelSize: 36
                    font.weight: Font.ExtraBold
                    maximumLineCount: 1
                    elide: Text.ElideRight
                }
                Rectangle {
                    id: badge
                    objectName: "planBadge"
                    anchors.verticalCenter: parent.verticalCenter
                    visible: (card.figures.badge || "").length > 0
                    width: badgeRow.implicitWidth + 16
                    height: 28
                    radius: 14
                    gradient: Gradient {
                        orientation: Gradient.Horizontal
                        GradientStop { position: 0; color: TarlixTheme.accent }
                        GradientStop { position: 1; color: TarlixTheme.badgeGradientEnd }
                    }
                    Row {
                        id: badgeRow
                        anchors.centerIn: parent
                        spacing: 4
                        TarlixIcon {
                            anchors.verticalCenter: parent.verticalCenter
                            name: "flame"
                            color: TarlixTheme.onAccent
                            size: 14
                        }
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            text: card.figures.badge || ""
                            color: TarlixTheme.onAccent
                            font.pixelSize: 13
                            font.weight: Font.Bold
                        }
                    }
                }
            }
        }
        Text {
            objectName: "planUnderPrice"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: card.figures.underPrice || ""
            color: TarlixTheme.textSecondary
            font.pixelSize: 14
        }
        Text {
            objectName: "planTotal"
            width: parent.width
            visible: text.length > 0
            horizontalAlignment: Text.AlignHCenter
            text: card.figures.total || ""
            color: TarlixTheme.textPrimary
            font.pixelSize: 14
            font.weight: Font.DemiBold
        }
    }

    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: card.tapped()
    }
}
