import QtQuick
import QtQuick.Controls
import Tarlix

// "Изменить имя": one field with the current name; "Сохранить" or Enter
// checks it, "Отмена" (or any other way out) closes without a result.
TarlixDialog {
    id: dialog
    property ProfileController controller

    title: "Изменить имя"
    width: 400
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    visible: controller !== null && controller.renameOpen
    onOpened: {
        nameField.text = controller.renameText;
        nameField.input.forceActiveFocus();
        nameField.input.selectAll();
    }
    onClosed: if (controller && controller.renameOpen) controller.dismissRename()

    TarlixTextField {
        id: nameField
        width: parent.width
        input.objectName: "renameField"
        errorLabel.objectName: "renameError"
        hint: "Введите имя"
        error: dialog.controller ? dialog.controller.renameError : ""
        onAccepted: dialog.controller.submitRename(text)
    }

    buttons: [
        TarlixButton {
            objectName: "renameCancel"
            text: "Отмена"
            textColor: TarlixTheme.textSecondary
            hoverFill: TarlixTheme.withAlpha(textColor, 0.10)
            minimumWidth: 96
            onClicked: dialog.controller.dismissRename()
        },
        TarlixButton {
            objectName: "renameSave"
            text: "Сохранить"
            textColor: TarlixTheme.success
            hoverFill: TarlixTheme.withAlpha(textColor, 0.10)
            minimumWidth: 96
            onClicked: dialog.controller.submitRename(nameField.text)
        }
    ]
}
