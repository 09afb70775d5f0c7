import QtQuick
import QtQuick.Controls
import Tarlix

// Asks once for the name the account shows; clicking outside does not close.
TarlixDialog {
    id: dialog
    property AuthController controller

    title: "Как вас назвать?"
    width: 380
    bodySpacing: TarlixMetrics.dialogSpacing
    visible: controller ? controller.displayNameDialogOpen : false
    onClosed: if (controller && controller.displayNameDialogOpen) controller.dismissDisplayName()
    onOpened: nameField.input.forceActiveFocus()

    function submit() {
        if (controller.submitDisplayName(nameField.text))
            nameField.text = "";
    }

    TarlixTextField {
        id: nameField
        width: parent.width
        input.objectName: "displayNameField"
        error: dialog.controller ? dialog.controller.displayNameError : ""
        onAccepted: dialog.submit()
    }
    AuthActionButton {
        width: parent.width
        height: TarlixMetrics.fieldHeight
        fill: TarlixTheme.accent
        iconName: ""
        iconSize: 0
        text: "Сохранить"
        onClicked: dialog.submit()
    }
}
