import QtQuick
import QtQuick.Controls
import Tarlix

// A modal sheet that rises from the bottom edge of the window, with a drag
// handle on top.
Popup {
    id: sheet
    default property alias content: body.data

    parent: Overlay.overlay
    x: (parent ? (parent.width - width) / 2 : 0)
    y: parent ? parent.height - height : 0
    width: parent ? Math.min(parent.width, 560) : 560
    modal: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    padding: 0
    topPadding: 10
    bottomPadding: 18

    enter: Transition {
        NumberAnimation { property: "y"; from: sheet.parent ? sheet.parent.height : 0; duration: 200; easing.type: Easing.OutCubic }
    }

    Overlay.modal: Rectangle {
        color: Qt.rgba(0, 0, 0, TarlixTheme.dark ? 0.6 : 0.4)
    }
    background: Rectangle {
        color: TarlixTheme.card
        radius: 22
        border.width: 1
        border.color: TarlixTheme.border
        // Square lower corners along the window's edge.
        Rectangle {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: 22
            color: TarlixTheme.card
        }
    }

    contentItem: Column {
        spacing: 8
        Rectangle {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 40
            height: 4
            radius: 2
            color: TarlixTheme.textMuted
            opacity: 0.6
        }
        Column {
            id: body
            width: parent.width
        }
    }
}
