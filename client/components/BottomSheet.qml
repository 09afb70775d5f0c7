import QtQuick
import QtQuick.Controls
import Tarlix

// A modal sheet that rises from the bottom edge of the window, with a drag
// handle on top; at most 72 % of the window high, its content scrolls beyond
// that. `handleGap` is the space under the handle, `spacing` the space
// between the content's items.
Popup {
    id: sheet
    default property alias content: body.data
    property real handleGap: 8
    property real handleOpacity: 0.6
    property int riseDuration: 200

    readonly property real maxHeight: (parent ? parent.height : 620) * 0.72
    parent: Overlay.overlay
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    width: Math.min(parent ? parent.width : 560, 560)
    height: Math.min(column.implicitHeight + topPadding + bottomPadding, maxHeight)
    x: parent ? (parent.width - width) / 2 : 0
    y: parent ? parent.height - height : 0
    padding: 0
    topPadding: 10
    bottomPadding: 18
    spacing: 0

    enter: Transition {
        NumberAnimation {
            property: "y"
            from: sheet.parent ? sheet.parent.height : 620
            duration: sheet.riseDuration
            easing.type: Easing.OutCubic
        }
    }

    Overlay.modal: Rectangle {
        color: TarlixTheme.scrim
    }
    background: Rectangle {
        color: TarlixTheme.card
        radius: TarlixMetrics.radiusSheet
        border.width: 1
        border.color: TarlixTheme.border
        // Square lower corners along the window's edge.
        Rectangle {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: TarlixMetrics.radiusSheet
            color: TarlixTheme.card
        }
    }

    contentItem: Flickable {
        clip: true
        contentHeight: column.implicitHeight
        boundsBehavior: Flickable.StopAtBounds
        Column {
            id: column
            width: parent.width
            spacing: sheet.handleGap
            Rectangle {
                objectName: "dragHandle"
                anchors.horizontalCenter: parent.horizontalCenter
                width: 40
                height: 4
                radius: 2
                color: TarlixTheme.textMuted
                opacity: sheet.handleOpacity
            }
            Column {
                id: body
                width: parent.width
                spacing: sheet.spacing
            }
        }
    }
}
