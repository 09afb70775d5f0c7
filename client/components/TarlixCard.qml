import QtQuick
import Tarlix

// Shared card: card fill, radius 20, a 1-pixel border and two soft shadows.
// With an action set the whole card runs it on tap.
Item {
    id: card
    property var action: null
    property real padding: 16
    property color fill: TarlixTheme.card
    default property alias content: body.data
    readonly property bool hovered: tapArea.containsMouse

    implicitWidth: body.childrenRect.width + 2 * padding
    implicitHeight: body.childrenRect.height + 2 * padding

    // The large shadow is narrower than the card and drops only a little, so
    // cards stacked close together keep a clean gap between them.
    Rectangle {
        anchors.fill: parent
        anchors.topMargin: 6
        anchors.leftMargin: 8
        anchors.rightMargin: 8
        anchors.bottomMargin: -5
        radius: 20
        color: TarlixTheme.shadow
        opacity: 0.6
    }
    Rectangle {
        anchors.fill: parent
        anchors.topMargin: 1
        anchors.bottomMargin: -2
        radius: 21
        color: TarlixTheme.shadowSoft
    }
    Rectangle {
        id: face
        anchors.fill: parent
        radius: 20
        color: card.fill
        border.width: 1
        border.color: TarlixTheme.border
    }
    Item {
        id: body
        anchors.fill: parent
        anchors.margins: card.padding
    }
    MouseArea {
        id: tapArea
        anchors.fill: parent
        enabled: card.action !== null
        hoverEnabled: enabled
        cursorShape: enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
        onClicked: if (card.action) card.action()
    }
}
