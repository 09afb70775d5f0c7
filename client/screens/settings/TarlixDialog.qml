import QtQuick
import QtQuick.Controls
import Tarlix

// Centred modal dialog in the card style: title, body, and the buttons in a
// row at the bottom right.
Popup {
    id: dialog
    property string title
    default property alias body: bodyColumn.data
    property alias buttons: buttonRow.data

    parent: Overlay.overlay
    anchors.centerIn: parent
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape
    padding: 24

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
            width: parent.width
            text: dialog.title
            color: TarlixTheme.textPrimary
            font.pixelSize: 18
            font.weight: Font.DemiBold
            wrapMode: Text.Wrap
        }
        Column {
            id: bodyColumn
            width: parent.width
            spacing: 12
        }
        Row {
            id: buttonRow
            anchors.right: parent.right
            spacing: 8
        }
    }
}
