import QtQuick
import Tarlix

// Shared list row: tinted icon square, title, optional subtitle, and at the
// end the trailing element, else a chevron when the row has an action.
Item {
    id: tile
    property string icon
    property string title
    property string subtitle
    property Component trailing: null
    property var action: null
    property color accent: TarlixTheme.accent

    implicitHeight: Math.max(52, texts.implicitHeight + 16)
    implicitWidth: 320

    Rectangle {
        id: iconBox
        width: 36
        height: 36
        radius: 10
        anchors.verticalCenter: parent.verticalCenter
        color: TarlixTheme.withAlpha(tile.accent, 0.12)
        TarlixIcon {
            anchors.centerIn: parent
            name: tile.icon
            color: tile.accent
            size: 20
        }
    }
    Column {
        id: texts
        anchors.left: iconBox.right
        anchors.leftMargin: 12
        anchors.right: end.left
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        spacing: 2
        Text {
            width: parent.width
            text: tile.title
            color: TarlixTheme.textPrimary
            font.pixelSize: 15
            font.weight: Font.Medium
            elide: Text.ElideRight
        }
        Text {
            width: parent.width
            visible: tile.subtitle.length > 0
            text: tile.subtitle
            color: TarlixTheme.textSecondary
            font.pixelSize: 13
            wrapMode: Text.Wrap
        }
    }
    Item {
        id: end
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        width: trailingLoader.item ? trailingLoader.item.implicitWidth : (chevron.visible ? chevron.width : 0)
        height: Math.max(trailingLoader.item ? trailingLoader.item.implicitHeight : 0, 20)
        Loader {
            id: trailingLoader
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            sourceComponent: tile.trailing
        }
        TarlixIcon {
            id: chevron
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            visible: tile.trailing === null && tile.action !== null
            name: "chevron-right"
            color: TarlixTheme.textMuted
            size: 20
        }
    }
    MouseArea {
        anchors.fill: parent
        enabled: tile.action !== null
        cursorShape: enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
        onClicked: if (tile.action) tile.action()
    }
}
