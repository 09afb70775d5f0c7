import QtQuick
import QtQuick.Dialogs

// The toolkit's file dialog, loaded by FilePicker only after the check that
// it can open.
FileDialog {
    fileMode: FileDialog.OpenFile
}
