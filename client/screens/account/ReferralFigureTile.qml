import QtQuick
import Tarlix

// One figure of the referral programme: an icon, the figure and its caption.
TarlixCard {
    id: tile
    property string icon
    property string figure
    property string caption
    height: 112
    padding: 16

    Column {
        width: parent.width
        spacing: 6
        TarlixIcon {
            name: tile.icon
            color: TarlixTheme.accent
            size: 24
        }
        Text {
            text: tile.figure
            color: TarlixTheme.textPrimary
            font.pixelSize: 22
            font.weight: Font.Bold
        }
        Text {
            width: parent.width
            text: tile.caption
            color: TarlixTheme.textSecondary
            font.pixelSize: 12
            wrapMode: Text.Wrap
        }
    }
}
