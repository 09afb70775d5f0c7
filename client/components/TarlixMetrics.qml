pragma Singleton
import QtQuick

// Sizes, radii and type sizes the shared pieces are built from.
QtObject {
    // Corner radii.
    readonly property int radiusControl: 12
    readonly property int radiusDialog: 20
    readonly property int radiusSheet: 22

    // Heights of controls.
    readonly property int buttonHeight: 40
    readonly property int fieldHeight: 44
    readonly property int iconButtonSize: 40

    // Space inside and between the parts of a dialog.
    readonly property int dialogPadding: 24
    readonly property int dialogSpacing: 16
    readonly property int dialogBodySpacing: 12
    readonly property int buttonSpacing: 8
    readonly property int fieldPadding: 14

    // Type sizes.
    readonly property int fontPageTitle: 22
    readonly property int fontTitle: 18
    readonly property int fontBody: 15
    readonly property int fontButton: 14
    readonly property int fontLabel: 13
    readonly property int fontCaption: 12
}
