import QtQuick
import QtQuick.Controls
import Tarlix

// Shown while a Google sign-in waits for the browser: what the window waits
// for, and "Отмена", which ends the wait at once.
Popup {
    id: overlay
    property GoogleAuthWait wait

    parent: Overlay.overlay
    anchors.centerIn: parent
    width: 400
    modal: true
    closePolicy: Popup.NoAutoClose
    padding: 28
    visible: wait !== null && wait.waiting

    Overlay.modal: Rectangle {
        color: Qt.rgba(0, 0, 0, TarlixTheme.dark ? 0.6 : 0.4)
    }

    background: Rectangle {
        radius: 20
        color: TarlixTheme.card
        border.width: 1
        border.color: TarlixTheme.border
    }

    contentItem: Column {
        spacing: 16
        TarlixSpinner {
            anchors.horizontalCenter: parent.horizontalCenter
            size: 36
            running: overlay.visible
        }
        Text {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: "Ожидаем ответ браузера"
            color: TarlixTheme.textPrimary
            font.pixelSize: 18
            font.weight: Font.DemiBold
            wrapMode: Text.Wrap
        }
        Text {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: "Завершите вход через Google в открывшейся вкладке браузера. Если вкладка закрыта или не открылась, нажмите «Отмена»."
            color: TarlixTheme.textSecondary
            font.pixelSize: 14
            wrapMode: Text.Wrap
        }
        AuthActionButton {
            objectName: "browserWaitCancel"
            width: parent.width
            height: 44
            fill: TarlixTheme.chip
            textColor: TarlixTheme.textPrimary
            iconName: ""
            iconSize: 0
            text: "Отмена"
            onClicked: if (overlay.wait) overlay.wait.cancel()
        }
    }
}
