import QtQuick
import QtQuick.Controls
import Tarlix

// A square icon button of the log toolbar with its tooltip.
Rectangle {
    id: button
    property string icon
    property string tooltip
    signal tapped()

    implicitWidth: 40
    implicitHeight: 40
    radius: 12
    color: area.containsMouse ? TarlixTheme.accentTint : "transparent"
    border.width: 1
    border.color: TarlixTheme.border

    TarlixIcon {
        anchors.centerIn: parent
        name: button.icon
        size: 18
        color: TarlixTheme.textPrimary
    }
    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: button.tapped()
    }
    // In the theme's colours: the toolkit's own tooltip is light in both themes.
    ToolTip {
        id: tip
        objectName: "logToolTip"
        visible: area.containsMouse && button.tooltip.length > 0
        delay: 500
        text: button.tooltip
        padding: 8
        contentItem: Text {
            text: tip.text
            color: TarlixTheme.textPrimary
            font.pixelSize: 12
        }
        background: Rectangle {
            color: TarlixTheme.card
            border.width: 1
            border.color: TarlixTheme.border
            radius: 8
        }
    }
}
