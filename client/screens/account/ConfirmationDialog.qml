import QtQuick
import QtQuick.Controls
import Tarlix

// The yes-or-no question of a ConfirmationRequest: "Отмена" and a confirm
// button, red for a dangerous action and green otherwise. Closing it in any
// other way answers no.
Popup {
    id: dialog
    property ConfirmationRequest request

    parent: Overlay.overlay
    anchors.centerIn: parent
    width: 400
    modal: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    padding: 24
    visible: request !== null && request.open
    onClosed: if (request && request.open) request.answer(false)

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
        spacing: 14
        Text {
            width: parent.width
            text: dialog.request ? dialog.request.title : ""
            color: TarlixTheme.textPrimary
            font.pixelSize: 18
            font.weight: Font.DemiBold
            wrapMode: Text.Wrap
        }
        Text {
            width: parent.width
            text: dialog.request ? dialog.request.message : ""
            color: TarlixTheme.textSecondary
            font.pixelSize: 14
            wrapMode: Text.Wrap
        }
        Row {
            anchors.right: parent.right
            spacing: 8
            AccountDialogButton {
                objectName: "confirmNo"
                text: "Отмена"
                textColor: TarlixTheme.textSecondary
                onClicked: dialog.request.answer(false)
            }
            AccountDialogButton {
                objectName: "confirmYes"
                text: dialog.request ? dialog.request.confirmText : ""
                textColor: dialog.request && dialog.request.dangerous ? "#EF4444" : "#0AD47F"
                onClicked: dialog.request.answer(true)
            }
        }
    }
}
