import QtQuick
import QtQuick.Controls
import Tarlix

// Labelled text field of the settings dialogs: label above, helper text
// below, accent frame while focused.
Column {
    id: field
    property string label
    property string hint
    property string helper
    property alias text: input.text
    property alias input: input
    signal accepted()

    spacing: 6
    Text {
        visible: field.label.length > 0
        text: field.label
        color: TarlixTheme.textSecondary
        font.pixelSize: 13
        font.weight: Font.Medium
    }
    TextField {
        id: input
        width: field.width
        height: 44
        leftPadding: 14
        rightPadding: 14
        font.pixelSize: 15
        color: TarlixTheme.textPrimary
        placeholderText: field.hint
        placeholderTextColor: TarlixTheme.textMuted
        selectByMouse: true
        onAccepted: field.accepted()
        background: Rectangle {
            radius: 12
            color: "transparent"
            border.width: input.activeFocus ? 2 : 1
            border.color: input.activeFocus ? TarlixTheme.accent : TarlixTheme.border
        }
    }
    Text {
        visible: field.helper.length > 0
        width: field.width
        text: field.helper
        color: TarlixTheme.textMuted
        font.pixelSize: 12
        wrapMode: Text.Wrap
    }
}
