import QtQuick
import QtQuick.Controls
import Tarlix

// The yes-or-no question of a ConfirmationRequest: "Отмена" and a confirm
// button, red for a dangerous action and green otherwise. Closing it in any
// other way answers no.
TarlixDialog {
    id: dialog
    property ConfirmationRequest request

    width: 400
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    spacing: 14
    visible: request !== null && request.open
    onClosed: if (request && request.open) request.answer(false)
    title: request ? request.title : ""

    Text {
        width: parent.width
        text: dialog.request ? dialog.request.message : ""
        color: TarlixTheme.textSecondary
        font.pixelSize: 14
        wrapMode: Text.Wrap
    }

    buttons: [
        TarlixButton {
            objectName: "confirmNo"
            text: "Отмена"
            textColor: TarlixTheme.textSecondary
            hoverFill: TarlixTheme.withAlpha(textColor, 0.10)
            minimumWidth: 96
            onClicked: dialog.request.answer(false)
        },
        TarlixButton {
            objectName: "confirmYes"
            text: dialog.request ? dialog.request.confirmText : ""
            textColor: dialog.request && dialog.request.dangerous ? TarlixTheme.danger : TarlixTheme.success
            hoverFill: TarlixTheme.withAlpha(textColor, 0.10)
            minimumWidth: 96
            onClicked: dialog.request.answer(true)
        }
    ]
}
