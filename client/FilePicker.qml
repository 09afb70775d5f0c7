import QtQuick
import Tarlix

// A file picker that never takes the window down: the dialog is made on
// first use and only when it can load; otherwise `unavailable` lets the
// screen say so (and leave the path to typing).
Item {
    id: picker
    property string title
    property var nameFilters: []
    property url currentFolder
    readonly property bool opened: loader.item !== null && loader.item.visible
    signal picked(url file)
    signal unavailable()

    function open() {
        if (!FileDialogSupport.available) {
            picker.unavailable();
            return;
        }
        loader.active = true;
        if (loader.status !== Loader.Ready || !loader.item) {
            picker.unavailable();
            return;
        }
        loader.item.open();
    }
    // Closes the dialog as "Отмена" would.
    function cancel() {
        if (loader.item && loader.item.visible) loader.item.reject();
    }

    Loader {
        id: loader
        active: false
        source: "FilePickerDialog.qml"
        onLoaded: {
            const dialog = loader.item;
            dialog.objectName = picker.objectName + "Dialog";
            dialog.title = Qt.binding(() => picker.title);
            dialog.nameFilters = Qt.binding(() => picker.nameFilters);
            if (picker.currentFolder.toString() !== "")
                dialog.currentFolder = picker.currentFolder;
            dialog.accepted.connect(() => picker.picked(dialog.selectedFile));
        }
    }
}
