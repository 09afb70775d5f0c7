import QtQuick
import QtQuick.Controls
import Tarlix

// "Профиль": who is signed in, the subscription, and the ways on to tariffs,
// the referral programme, the sign-in methods and another device.
DesktopSectionFrame {
    id: page
    objectName: "profileScreen"
    property HomeController home
    property ProfileController controller: ProfileController { home: page.home }

    title: "Профиль"
    subtitle: "Аккаунт, подписка, устройства и способы входа."

    actions: [
        Rectangle {
            id: addDevice
            objectName: "addDeviceButton"
            width: 44
            height: 44
            radius: 14
            color: addDeviceArea.containsMouse ? TarlixTheme.accentTint : TarlixTheme.card
            border.width: 1
            border.color: TarlixTheme.border
            TarlixIcon {
                anchors.centerIn: parent
                name: "qr-code"
                color: TarlixTheme.accent
                size: 22
            }
            MouseArea {
                id: addDeviceArea
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onClicked: page.controller.openPairing()
            }
            ToolTip.visible: addDeviceArea.containsMouse
            ToolTip.delay: 400
            ToolTip.text: "Добавить устройство"
        }
    ]

    Connections {
        target: page.controller
        function onNotice(text) { NoticeCenter.replace(text) }
        function onPhotoPickerRequested() { photoPicker.open() }
    }
    Component.onDestruction: controller.detach()

    TarlixSpinner {
        objectName: "profileLoading"
        anchors.centerIn: parent
        visible: page.controller.loading && !page.controller.hasProfile
    }

    Column {
        objectName: "profileError"
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 420)
        spacing: 12
        visible: page.controller.failed
        TarlixIcon {
            anchors.horizontalCenter: parent.horizontalCenter
            name: "user-search"
            color: TarlixTheme.textMuted
            size: 48
        }
        Text {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: "Не удалось загрузить профиль"
            color: TarlixTheme.textPrimary
            font.pixelSize: 18
            font.weight: Font.DemiBold
            wrapMode: Text.Wrap
        }
        Text {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: "Повторите попытку, чтобы получить актуальные данные аккаунта и подписки."
            color: TarlixTheme.textSecondary
            font.pixelSize: 14
            wrapMode: Text.Wrap
        }
        AuthActionButton {
            objectName: "profileRetry"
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
        anchors.fill: parent
        visible: page.controller.hasProfile
        contentHeight: content.height + 24
        clip: true
        boundsBehavior: Flickable.StopAtBounds

        Column {
            id: content
            width: parent.width
            spacing: 14
            topPadding: 6

            ProfileHeaderRow {
                width: parent.width
                controller: page.controller
                onAvatarTapped: avatarMenu.open()
            }

            TarlixCard {
                objectName: "subscriptionCard"
                width: parent.width
                height: 72
                padding: 18
                Item {
                    anchors.fill: parent
                    readonly property color stateColor: page.controller.subscriptionActive ? TarlixTheme.success : TarlixTheme.danger
                    TarlixIcon {
                        id: subscriptionIcon
                        anchors.left: parent.left
                        anchors.verticalCenter: parent.verticalCenter
                        name: page.controller.subscriptionActive ? "user-check" : "shield-outline"
                        color: parent.stateColor
                        size: 24
                    }
                    Text {
                        anchors.left: subscriptionIcon.right
                        anchors.leftMargin: 14
                        anchors.verticalCenter: parent.verticalCenter
                        text: "Подписка"
                        color: TarlixTheme.textPrimary
                        font.pixelSize: 16
                        font.weight: Font.DemiBold
                    }
                    Text {
                        objectName: "subscriptionLabel"
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        text: page.controller.subscriptionLabel
                        color: parent.stateColor
                        font.pixelSize: 15
                        font.weight: Font.DemiBold
                    }
                }
            }

            TarlixCard {
                width: parent.width
                height: entries.height + 2 * padding
                padding: 14
                Column {
                    id: entries
                    width: parent.width
                    spacing: 4
                    SettingsTile {
                        objectName: "entryTariffs"
                        width: parent.width
                        icon: "card"
                        title: "Тарифы"
                        subtitle: "Управление подпиской"
                        action: function () { page.controller.openTariffs() }
                    }
                    Rectangle { width: parent.width; height: 1; color: TarlixTheme.border }
                    SettingsTile {
                        objectName: "entryReferral"
                        width: parent.width
                        icon: "gift"
                        title: "Пригласить друга"
                        subtitle: "По 7 дней вам и другу после первой оплаты"
                        action: function () { page.controller.openReferral() }
                    }
                    Rectangle { width: parent.width; height: 1; color: TarlixTheme.border }
                    SettingsTile {
                        objectName: "entrySecurity"
                        width: parent.width
                        icon: "shield"
                        title: "Способы входа"
                        subtitle: "Google, Telegram, удаление аккаунта"
                        action: function () { page.controller.openSecurity() }
                    }
                }
            }

            Text {
                objectName: "versionLine"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: page.controller.versionLine
                color: TarlixTheme.textMuted
                font.pixelSize: 12
            }
        }
    }

    RenameDialog {
        controller: page.controller
    }
    AvatarMenuSheet {
        id: avatarMenu
        controller: page.controller
    }
    FilePicker {
        id: photoPicker
        objectName: "photoPicker"
        title: "Выберите фото"
        nameFilters: ["Изображения (*.png *.jpg *.jpeg *.webp *.gif)"]
        currentFolder: page.controller.picturesFolder
        onPicked: file => page.controller.uploadPhoto(file)
        onUnavailable: NoticeCenter.replace(FileDialogSupport.unavailableText)
    }
}
