import QtQuick
import QtQuick.Controls
import Tarlix

// "Изменить имя": one field with the current name; "Сохранить" or Enter
// checks it, "Отмена" (or any other way out) closes without a result.
Popup {
    id: dialog
    property ProfileController controller

    parent: Overlay.overlay
    anchors.centerIn: parent
    width: 400
    modal: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    padding: 24
    visible: controller !== null && controller.renameOpen
    onOpened: {
        nameField.text = controller.renameText;
        nameField.forceActiveFocus();
        nameField.selectAll();
    }
    onClosed: if (controller && controller.renameOpen) controller.dismissRename()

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
        Text {
            text: "Изменить имя"
            color: TarlixTheme.textPrimary
            font.pixelSize: 18
            font.weight: Font.DemiBold
        }
        Column {
            width: parent.width
            spacing: 6
            TextField {
                id: nameField
                objectName: "renameField"
                width: parent.width
                height: 44
                leftPadding: 14
                rightPadding: 14
                font.pixelSize: 15
                color: TarlixTheme.textPrimary
                placeholderText: "Введите имя"
                placeholderTextColor: TarlixTheme.textMuted
                onAccepted: dialog.controller.submitRename(text)
                background: Rectangle {
                    radius: 12
                    color: "transparent"
                    border.width: nameField.activeFocus ? 2 : 1
                    border.color: dialog.controller && dialog.controller.renameError.length > 0
                                  ? "#EF4444" : (nameField.activeFocus ? TarlixTheme.accent : TarlixTheme.border)
                }
            }
            Text {
                objectName: "renameError"
                visible: text.length > 0
                text: dialog.controller ? dialog.controller.renameError : ""
                color: "#EF4444"
                font.pixelSize: 12
            }
        }
        Row {
            anchors.right: parent.right
            spacing: 8
            AccountDialogButton {
                objectName: "renameCancel"
                text: "Отмена"
                textColor: TarlixTheme.textSecondary
                onClicked: dialog.controller.dismissRename()
            }
            AccountDialogButton {
                objectName: "renameSave"
                text: "Сохранить"
                textColor: "#0AD47F"
                onClicked: dialog.controller.submitRename(nameField.text)
            }
        }
    }
}
