import QtQuick
import Tarlix

// Thin line between the rows of one settings card.
Rectangle {
    height: 1
    color: TarlixTheme.border
}
