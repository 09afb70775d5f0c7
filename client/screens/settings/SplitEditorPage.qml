import QtQuick
import Tarlix

// The frame both editors share: title bar with "Сохранить", the list of
// entries (or the muted empty-list text) and the floating "Добавить" button.
Item {
    id: page
    property SplitRulesEditor editor
    property Component delegate
    // Notices stay above the floating button.
    readonly property real noticeClearance: addButton.height + 2 * addButton.anchors.margins
    signal addRequested()

    TitleBar {
        id: titleBar
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        title: page.editor ? page.editor.pageTitle : ""
        actionText: "Сохранить"
        onBack: if (page.editor) page.editor.discard()
        onAction: if (page.editor) page.editor.save()
    }
    Text {
        id: limitNote
        objectName: "limitText"
        anchors.top: titleBar.bottom
        anchors.horizontalCenter: parent.horizontalCenter
        visible: page.editor !== null && page.editor.limitReached
        text: page.editor ? page.editor.limitText : ""
        color: TarlixTheme.amber
        font.pixelSize: 13
    }
    Text {
        objectName: "emptyText"
        anchors.centerIn: list
        visible: page.editor !== null && page.editor.empty
        text: page.editor ? page.editor.emptyText : ""
        color: TarlixTheme.textMuted
        font.pixelSize: 15
    }
    ListView {
        id: list
        objectName: "entryList"
        anchors.top: limitNote.visible ? limitNote.bottom : titleBar.bottom
        anchors.topMargin: 16
        anchors.bottom: parent.bottom
        anchors.horizontalCenter: parent.horizontalCenter
        width: Math.min(parent.width, 900)
        clip: true
        spacing: 10
        topMargin: 6
        bottomMargin: 80
        model: page.editor
        delegate: page.delegate
        boundsBehavior: Flickable.StopAtBounds
    }
    FloatingAddButton {
        id: addButton
        objectName: "addButton"
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 8
        onClicked: page.addRequested()
    }
}
