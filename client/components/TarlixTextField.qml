import QtQuick
import QtQuick.Controls
import Tarlix

// Labelled text field of the dialogs: label above, the field framed in the
// accent while focused (in the danger colour while `error` is set), then the
// error and the helper text below.
Column {
    id: field
    property string label
    property string hint
    property string helper
    property string error
    property alias text: input.text
    property alias input: input
    property alias errorLabel: errorText
    signal accepted()

    spacing: 6
    Text {
        visible: field.label.length > 0
        text: field.label
        color: TarlixTheme.textSecondary
        font.pixelSize: TarlixMetrics.fontLabel
        font.weight: Font.Medium
    }
    TextField {
        id: input
        width: field.width
        height: TarlixMetrics.fieldHeight
        leftPadding: TarlixMetrics.fieldPadding
        rightPadding: TarlixMetrics.fieldPadding
        font.pixelSize: TarlixMetrics.fontBody
        color: TarlixTheme.textPrimary
        placeholderText: field.hint
        placeholderTextColor: TarlixTheme.textMuted
        selectByMouse: true
        onAccepted: field.accepted()
        background: Rectangle {
            radius: TarlixMetrics.radiusControl
            color: "transparent"
            border.width: input.activeFocus ? 2 : 1
            border.color: field.error.length > 0 ? TarlixTheme.danger
                                                 : (input.activeFocus ? TarlixTheme.accent : TarlixTheme.border)
        }
    }
    Text {
        id: errorText
        visible: text.length > 0
        width: field.width
        text: field.error
        color: TarlixTheme.danger
        font.pixelSize: TarlixMetrics.fontCaption
        wrapMode: Text.Wrap
    }
    Text {
        visible: field.helper.length > 0
        width: field.width
        text: field.helper
        color: TarlixTheme.textMuted
        font.pixelSize: TarlixMetrics.fontCaption
        wrapMode: Text.Wrap
    }
}
