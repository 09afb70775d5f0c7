import QtQuick
import QtQuick.Controls
import Tarlix

// Asks once for the name the account shows; clicking outside does not close.
Popup {
    id: dialog
    property AuthController controller

    parent: Overlay.overlay
    anchors.centerIn: parent
    width: 380
    modal: true
    closePolicy: Popup.CloseOnEscape
    padding: 24
    visible: controller ? controller.displayNameDialogOpen : false
    onClosed: if (controller && controller.displayNameDialogOpen) controller.dismissDisplayName()
    onOpened: nameField.forceActiveFocus()

    function submit() {
        if (controller.submitDisplayName(nameField.text))
            nameField.text = "";
    }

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
            text: "Как вас назвать?"
            color: TarlixTheme.textPrimary
            font.pixelSize: 18
            font.weight: Font.DemiBold
        }
        Column {
            width: parent.width
            spacing: 6
            TextField {
                id: nameField
                objectName: "displayNameField"
                width: parent.width
                height: 44
                leftPadding: 14
                rightPadding: 14
                font.pixelSize: 15
                color: TarlixTheme.textPrimary
                onAccepted: dialog.submit()
                background: Rectangle {
                    radius: 12
                    color: "transparent"
                    border.width: nameField.activeFocus ? 2 : 1
                    border.color: dialog.controller && dialog.controller.displayNameError.length > 0
                                  ? "#EF4444" : (nameField.activeFocus ? TarlixTheme.accent : TarlixTheme.border)
                }
            }
            Text {
                visible: text.length > 0
                text: dialog.controller ? dialog.controller.displayNameError : ""
                color: "#EF4444"
                font.pixelSize: 12
            }
        }
        AuthActionButton {
            width: parent.width
            height: 44
            fill: TarlixTheme.accent
            iconName: ""
            iconSize: 0
            text: "Сохранить"
            onClicked: dialog.submit()
        }
    }
}
