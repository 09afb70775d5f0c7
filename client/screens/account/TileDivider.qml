import QtQuick
import Tarlix

// The thin line between the tiles of a card.
Rectangle {
    width: parent ? parent.width : 0
    height: 1
    color: TarlixTheme.border
}
