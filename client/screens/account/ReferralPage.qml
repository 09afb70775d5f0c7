import QtQuick
import QtQuick.Controls
import Tarlix

// "Реферальная программа": the referral link, the programme's figures,
// promo codes and the terms.
Rectangle {
    id: page
    property HomeController home
    property ReferralController controller: ReferralController { context: page.home ? page.home.context : null }
    signal closed()

    color: TarlixTheme.background

    Connections {
        target: page.controller
        function onNotice(text) { NoticeCenter.show(text) }
        function onPromoFieldCleared() { promoField.text = "" }
    }
    Component.onDestruction: controller.detach()

    PairingPageHeader {
        id: header
        width: parent.width
        title: "Реферальная программа"
        onBack: page.closed()
    }

    TarlixSpinner {
        objectName: "referralLoading"
        anchors.centerIn: parent
        visible: page.controller.loading
    }

    Column {
        objectName: "referralError"
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 420)
        spacing: 12
        visible: !page.controller.loading && !page.controller.hasReferral
        TarlixIcon {
            anchors.horizontalCenter: parent.horizontalCenter
            name: "users-off"
            color: TarlixTheme.textMuted
            size: 48
        }
        Text {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: "Не удалось загрузить реферальную программу"
            color: TarlixTheme.textPrimary
            font.pixelSize: 17
            font.weight: Font.DemiBold
            wrapMode: Text.Wrap
        }
        AuthActionButton {
            objectName: "referralRetry"
            anchors.horizontalCenter: parent.horizontalCenter
            width: 180
            height: 44
            fill: TarlixTheme.accent
            iconName: ""
            iconSize: 0
            text: "Обновить"
            onClicked: page.controller.reload()
        }
    }

    Flickable {
        anchors.top: header.bottom
        anchors.bottom: parent.bottom
        anchors.horizontalCenter: parent.horizontalCenter
        width: Math.min(parent.width - 32, 720)
        visible: !page.controller.loading && page.controller.hasReferral
        contentHeight: cards.height + 32
        clip: true
        boundsBehavior: Flickable.StopAtBounds

        Column {
            id: cards
            width: parent.width
            spacing: 16
            topPadding: 18

            TarlixCard {
                width: parent.width
                height: linkColumn.height + 2 * padding
                padding: 18
                Column {
                    id: linkColumn
                    width: parent.width
                    spacing: 10
                    Text {
                        text: "Ваша рефссылка"
                        color: TarlixTheme.textPrimary
                        font.pixelSize: 17
                        font.weight: Font.DemiBold
                    }
                    Text {
                        width: parent.width
                        text: "Отправьте другу ссылку на установку. Бонус начислится после его первой оплаченной подписки."
                        color: TarlixTheme.textSecondary
                        font.pixelSize: 13
                        wrapMode: Text.Wrap
                    }
                    Rectangle {
                        width: parent.width
                        height: 48
                        radius: 12
                        color: "transparent"
                        border.width: 1
                        border.color: TarlixTheme.border
                        TextEdit {
                            objectName: "referralLink"
                            anchors.left: parent.left
                            anchors.leftMargin: 14
                            anchors.right: copyButton.left
                            anchors.rightMargin: 8
                            anchors.verticalCenter: parent.verticalCenter
                            readOnly: true
                            selectByMouse: true
                            text: page.controller.linkText
                            color: TarlixTheme.textPrimary
                            selectionColor: TarlixTheme.accent
                            font.pixelSize: 14
                            clip: true
                        }
                        Rectangle {
                            id: copyButton
                            objectName: "referralCopy"
                            anchors.right: parent.right
                            anchors.rightMargin: 6
                            anchors.verticalCenter: parent.verticalCenter
                            width: copyRow.implicitWidth + 20
                            height: 36
                            radius: 10
                            color: copyArea.containsMouse ? Qt.lighter(TarlixTheme.accentTint, 1.1) : TarlixTheme.accentTint
                            Row {
                                id: copyRow
                                anchors.centerIn: parent
                                spacing: 6
                                TarlixIcon {
                                    anchors.verticalCenter: parent.verticalCenter
                                    name: "copy"
                                    color: TarlixTheme.accent
                                    size: 16
                                }
                                Text {
                                    anchors.verticalCenter: parent.verticalCenter
                                    text: "Копировать"
                                    color: TarlixTheme.accent
                                    font.pixelSize: 13
                                    font.weight: Font.DemiBold
                                }
                            }
                            MouseArea {
                                id: copyArea
                                anchors.fill: parent
                                hoverEnabled: true
                                cursorShape: Qt.PointingHandCursor
                                onClicked: page.controller.copyLink()
                            }
                        }
                    }
                }
            }

            Row {
                width: parent.width
                spacing: 16
                ReferralFigureTile {
                    objectName: "inviterBonusTile"
                    width: (parent.width - 16) / 2
                    icon: "gift"
                    figure: page.controller.inviterBonusText
                    caption: "вам после первой оплаты друга"
                }
                ReferralFigureTile {
                    objectName: "referralsTile"
                    width: (parent.width - 16) / 2
                    icon: "users"
                    figure: page.controller.referralsTotalText
                    caption: page.controller.referralsCaption
                }
            }

            TarlixCard {
                width: parent.width
                height: promoColumn.height + 2 * padding
                padding: 18
                Column {
                    id: promoColumn
                    width: parent.width
                    spacing: 12
                    Text {
                        text: "Промокод"
                        color: TarlixTheme.textPrimary
                        font.pixelSize: 17
                        font.weight: Font.DemiBold
                    }
                    TextField {
                        id: promoField
                        objectName: "promoField"
                        width: parent.width
                        height: 46
                        enabled: !page.controller.activating
                        leftPadding: 44
                        rightPadding: 14
                        font.pixelSize: 15
                        color: TarlixTheme.textPrimary
                        placeholderText: "Введите промокод"
                        placeholderTextColor: TarlixTheme.textMuted
                        inputMethodHints: Qt.ImhUppercaseOnly | Qt.ImhNoPredictiveText
                        onTextEdited: {
                            const upper = text.toUpperCase();
                            if (upper !== text) {
                                const at = cursorPosition;
                                text = upper;
                                cursorPosition = at;
                            }
                        }
                        onAccepted: page.controller.activatePromo(text)
                        background: Rectangle {
                            radius: 12
                            color: "transparent"
                            border.width: promoField.activeFocus ? 2 : 1
                            border.color: promoField.activeFocus ? TarlixTheme.accent : TarlixTheme.border
                            TarlixIcon {
                                x: 14
                                anchors.verticalCenter: parent.verticalCenter
                                name: "gift"
                                color: TarlixTheme.textSecondary
                                size: 18
                            }
                        }
                    }
                    AuthActionButton {
                        objectName: "promoActivate"
                        width: parent.width
                        height: 46
                        enabled: !page.controller.activating
                        fill: TarlixTheme.accent
                        iconName: ""
                        iconSize: 0
                        text: page.controller.activating ? "" : "Активировать"
                        onClicked: page.controller.activatePromo(promoField.text)
                        ProgressRing {
                            anchors.centerIn: parent
                            visible: page.controller.activating
                            size: 18
                        }
                    }
                    Text {
                        objectName: "activePromoLine"
                        width: parent.width
                        visible: text.length > 0
                        text: page.controller.activePromoLine
                        color: TarlixTheme.accent
                        font.pixelSize: 13
                        wrapMode: Text.Wrap
                    }
                }
            }

            TarlixCard {
                width: parent.width
                height: termsColumn.height + 2 * padding
                padding: 18
                Column {
                    id: termsColumn
                    width: parent.width
                    spacing: 10
                    Text {
                        text: "Бонусы и условия"
                        color: TarlixTheme.textPrimary
                        font.pixelSize: 17
                        font.weight: Font.DemiBold
                    }
                    Repeater {
                        model: [
                            "Вы отправляете другу рефссылку на регистрацию и установку приложения.",
                            "Друг входит обычным способом и получает стандартный доступ без ручного ввода кода на экране входа.",
                            page.controller.bothBonusText,
                            "Промокоды можно активировать отдельно: дни начисляются сразу, скидка применяется к ближайшей покупке."
                        ]
                        Text {
                            required property string modelData
                            width: termsColumn.width
                            text: modelData
                            color: TarlixTheme.textSecondary
                            font.pixelSize: 13
                            wrapMode: Text.Wrap
                        }
                    }
                }
            }
        }
    }
}
