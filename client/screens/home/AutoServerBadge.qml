import QtQuick
import Tarlix

// 40 x 40 badge of the automatic server choice.
Rectangle {
    property color background: TarlixTheme.chip
    width: 40
    height: 40
    radius: 12
    color: background
    TarlixIcon {
        anchors.centerIn: parent
        name: "bolt"
        size: 24
        color: TarlixTheme.warning
    }
}
