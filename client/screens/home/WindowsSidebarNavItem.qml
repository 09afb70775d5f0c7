import QtQuick
import Tarlix

// One sidebar entry; the selected one is highlighted.
Rectangle {
    id: item
    property string icon
    property string label
    property bool selected: false
    signal tapped()

    height: 44
    radius: 12
    color: selected ? TarlixTheme.accentTint : (area.containsMouse ? TarlixTheme.hover : "transparent")
    Behavior on color { ColorAnimation { duration: 180 } }

    TarlixIcon {
        id: glyph
        anchors.left: parent.left
        anchors.leftMargin: 14
        anchors.verticalCenter: parent.verticalCenter
        name: item.icon
        size: 20
        color: item.selected ? TarlixTheme.accent : TarlixTheme.textSecondary
    }
    Text {
        anchors.left: glyph.right
        anchors.leftMargin: 12
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        text: item.label
        color: item.selected ? TarlixTheme.textPrimary : TarlixTheme.textSecondary
        font.pixelSize: 14
        font.weight: item.selected ? Font.DemiBold : Font.Medium
        elide: Text.ElideRight
        Behavior on color { ColorAnimation { duration: 180 } }
    }
    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: item.tapped()
    }
}
