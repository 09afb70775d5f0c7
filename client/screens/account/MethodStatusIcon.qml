import QtQuick
import Tarlix

// The end of a sign-in method tile: a green verified mark when linked, an
// add-link mark when not, a small ring while an action runs.
Item {
    id: status
    property bool linked: false
    property bool busy: false
    implicitWidth: 22
    implicitHeight: 22

    TarlixIcon {
        anchors.centerIn: parent
        visible: !status.busy
        name: status.linked ? "badge-check" : "link-add"
        color: status.linked ? TarlixTheme.success : TarlixTheme.textSecondary
        size: 22
    }
    ProgressRing {
        anchors.centerIn: parent
        visible: status.busy
        size: 16
        color: TarlixTheme.accent
    }
}
