import QtQuick
import Tarlix

// A translucent card of the hero panel: accent icon, white title, grey text.
Rectangle {
    id: card
    property string iconName
    property string title
    property string text

    width: 260
    height: body.implicitHeight + 36
    radius: 22
    color: TarlixTheme.heroCard
    border.width: 1
    border.color: TarlixTheme.heroCardBorder

    Row {
        id: body
        x: 18
        y: 18
        width: card.width - 36
        spacing: 14
        Rectangle {
            width: 42
            height: 42
            radius: 14
            color: TarlixTheme.accentOutline
            TarlixIcon {
                anchors.centerIn: parent
                name: card.iconName
                color: TarlixTheme.accent
                size: 22
            }
        }
        Column {
            width: body.width - 56
            spacing: 6
            Text {
                width: parent.width
                text: card.title
                color: TarlixTheme.heroText
                font.pixelSize: 15
                font.weight: Font.Bold
                wrapMode: Text.Wrap
            }
            Text {
                width: parent.width
                text: card.text
                color: TarlixTheme.heroBody
                font.pixelSize: 13
                lineHeight: 1.15
                wrapMode: Text.Wrap
            }
        }
    }
}
