import QtQuick
import Tarlix

// Domains or address ranges that bypass the tunnel: the working list and the
// add and edit dialog.
SplitEditorPage {
    id: screen
    onAddRequested: ruleDialog.edit(-1)

    delegate: SplitRuleCard {
        required property int index
        required property string text
        objectName: "entry_" + index
        width: ListView.view ? ListView.view.width : 0
        height: 60
        icon: screen.editor ? screen.editor.ruleIcon : ""
        title: text
        onEdit: ruleDialog.edit(index)
        onRemove: screen.editor.remove(index)
    }

    TarlixDialog {
        id: ruleDialog
        objectName: "ruleDialog"
        property int index: -1
        width: 420
        title: index < 0 ? "Добавить правило" : "Изменить правило"

        function edit(at) {
            index = at;
            ruleField.text = at < 0 ? "" : screen.editor.ruleAt(at);
            screen.editor.clearError();
            open();
            ruleField.input.forceActiveFocus();
        }
        function submit() {
            if (screen.editor.submitRule(index, ruleField.text)) close();
        }

        Text {
            width: parent.width
            text: screen.editor ? screen.editor.dialogDescription : ""
            color: TarlixTheme.textSecondary
            font.pixelSize: 14
            wrapMode: Text.Wrap
        }
        TarlixTextField {
            id: ruleField
            objectName: "ruleField"
            width: parent.width
            label: screen.editor ? screen.editor.fieldLabel : ""
            hint: screen.editor ? screen.editor.fieldHint : ""
            onAccepted: ruleDialog.submit()
        }
        Text {
            objectName: "ruleError"
            width: parent.width
            visible: text.length > 0
            text: screen.editor ? screen.editor.error : ""
            color: TarlixTheme.amber
            font.pixelSize: 12
            wrapMode: Text.Wrap
        }

        buttons: [
            TarlixButton {
                text: "Отмена"
                onClicked: ruleDialog.close()
            },
            TarlixButton {
                objectName: "ruleDialogSave"
                text: "Сохранить"
                primary: true
                onClicked: ruleDialog.submit()
            }
        ]
    }
}
