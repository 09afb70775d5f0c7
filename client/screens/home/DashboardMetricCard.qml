import QtQuick
import Tarlix

// Metric tile: icon, label and a one-line value.
TarlixCard {
    id: tile
    property string icon
    property string label
    property string value

    implicitHeight: 96
    Row {
        spacing: 12
        width: parent.width
        Rectangle {
            width: 36
            height: 36
            radius: 10
            color: TarlixTheme.accentTint
            TarlixIcon {
                anchors.centerIn: parent
                name: tile.icon
                size: 20
                color: TarlixTheme.accent
            }
        }
        Column {
            width: parent.width - 48
            spacing: 4
            Text {
                text: tile.label
                color: TarlixTheme.textMuted
                font.pixelSize: 13
            }
            Text {
                objectName: "metricValue"
                width: parent.width
                text: tile.value
                color: TarlixTheme.textPrimary
                font.pixelSize: 20
                font.weight: Font.DemiBold
                elide: Text.ElideRight
                maximumLineCount: 1
            }
        }
    }
}
