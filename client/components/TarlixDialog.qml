import QtQuick
import QtQuick.Controls
import Tarlix

// A centred modal dialog in the card style over the dimmed window: an
// optional title, the body, and the buttons in a row at the bottom right
// (each part left out when empty). `spacing` separates the parts,
// `bodySpacing` the items of the body.
Popup {
    id: dialog
    property string title
    property real bodySpacing: TarlixMetrics.dialogBodySpacing
    default property alias body: bodyColumn.data
    property alias buttons: buttonRow.data

    parent: Overlay.overlay
    anchors.centerIn: parent
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape
    padding: TarlixMetrics.dialogPadding
    spacing: TarlixMetrics.dialogSpacing

    Overlay.modal: Rectangle {
        color: TarlixTheme.scrim
    }
    background: Rectangle {
        radius: TarlixMetrics.radiusDialog
        color: TarlixTheme.card
        border.width: 1
        border.color: TarlixTheme.border
    }
    contentItem: Column {
        spacing: dialog.spacing
        Text {
            visible: dialog.title.length > 0
            width: parent.width
            text: dialog.title
            color: TarlixTheme.textPrimary
            font.pixelSize: TarlixMetrics.fontTitle
            font.weight: Font.DemiBold
            wrapMode: Text.Wrap
        }
        Column {
            id: bodyColumn
            visible: children.length > 0
            width: parent.width
            spacing: dialog.bodySpacing
        }
        Row {
            id: buttonRow
            visible: children.length > 0
            anchors.right: parent.right
            spacing: TarlixMetrics.buttonSpacing
        }
    }
}
