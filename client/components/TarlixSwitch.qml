import QtQuick
import Tarlix

// On/off switch in the accent colour; `toggled` carries the wanted value and
// the owner decides (the switch shows `checked` as given).
Item {
    id: control
    property bool checked
    signal toggled(bool on)

    implicitWidth: 46
    implicitHeight: 26
    opacity: enabled ? 1.0 : 0.45

    Rectangle {
        anchors.fill: parent
        radius: height / 2
        color: control.checked ? TarlixTheme.accent : TarlixTheme.chip
        // Off, the outline carries the shape (the track alone is close to
        // the card in the light theme).
        border.width: control.checked ? 0 : 1
        border.color: TarlixTheme.textMuted
    }
    Rectangle {
        width: 20
        height: 20
        radius: 10
        anchors.verticalCenter: parent.verticalCenter
        x: control.checked ? parent.width - width - 3 : 3
        color: TarlixTheme.onAccent
        border.width: control.checked ? 0 : 1
        border.color: TarlixTheme.textMuted
        Behavior on x { NumberAnimation { duration: 120 } }
    }
    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: control.toggled(!control.checked)
    }
}
