import QtQuick
import Tarlix

// Applications that bypass the tunnel: the working list, the add and edit
// dialog with a file picker for the executable.
SplitEditorPage {
    id: screen
    onAddRequested: appDialog.edit(-1)

    delegate: SplitRuleCard {
        required property int index
        required title
        required property string path
        objectName: "entry_" + index
        width: ListView.view ? ListView.view.width : 0
        icon: "monitor"
        detail: path
        onEdit: appDialog.edit(index)
        onRemove: screen.editor.remove(index)
    }

    TarlixDialog {
        id: appDialog
        objectName: "appDialog"
        property int index: -1
        width: 420
        title: index < 0 ? "Добавить приложение" : "Изменить приложение"

        function edit(at) {
            index = at;
            pathField.text = at < 0 ? "" : screen.editor.pathAt(at);
            nameField.text = at < 0 ? "" : screen.editor.displayNameAt(at);
            screen.editor.clearError();
            open();
            pathField.input.forceActiveFocus();
        }
        function submit() {
            if (screen.editor.submitApp(index, pathField.text, nameField.text)) close();
        }

        Row {
            width: parent.width
            spacing: 8
            TarlixTextField {
                id: pathField
                objectName: "pathField"
                width: parent.width - browseButton.width - parent.spacing
                label: screen.editor ? screen.editor.fieldLabel : ""
                hint: screen.editor ? screen.editor.fieldHint : ""
                helper: screen.editor ? screen.editor.dialogDescription : ""
                onAccepted: appDialog.submit()
            }
            TarlixButton {
                id: browseButton
                objectName: "browseButton"
                y: 21
                height: 44
                text: "Обзор…"
                border.width: 1
                border.color: TarlixTheme.border
                onClicked: filePicker.open()
            }
        }
        TarlixTextField {
            id: nameField
            objectName: "nameField"
            width: parent.width
            label: "Название"
            hint: "Например, Browser"
            onAccepted: appDialog.submit()
        }
        Text {
            objectName: "appError"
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
                onClicked: appDialog.close()
            },
            TarlixButton {
                objectName: "appDialogSave"
                text: "Сохранить"
                primary: true
                onClicked: appDialog.submit()
            }
        ]
    }

    FilePicker {
        id: filePicker
        objectName: "appFilePicker"
        title: "Выберите программу"
        nameFilters: Qt.platform.os === "windows" ? ["Программы (*.exe)", "Все файлы (*)"]
                                                  : ["Все файлы (*)", "Программы (*.exe)"]
        onPicked: file => pathField.text = screen.editor.localPath(file)
        // Without a dialog the path is typed.
        onUnavailable: {
            NoticeCenter.show(FileDialogSupport.typePathText);
            pathField.input.forceActiveFocus();
        }
    }
}
