import QtQuick
import QtQuick.Controls
import Tarlix

// Shown while a Google sign-in waits for the browser: what the window waits
// for, and "Отмена", which ends the wait at once.
TarlixDialog {
    id: overlay
    property GoogleAuthWait wait

    width: 400
    closePolicy: Popup.NoAutoClose
    padding: 28
    bodySpacing: TarlixMetrics.dialogSpacing
    visible: wait !== null && wait.waiting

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
        font.pixelSize: TarlixMetrics.fontTitle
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
        height: TarlixMetrics.fieldHeight
        fill: TarlixTheme.chip
        textColor: TarlixTheme.textPrimary
        iconName: ""
        iconSize: 0
        text: "Отмена"
        onClicked: if (overlay.wait) overlay.wait.cancel()
    }
}
