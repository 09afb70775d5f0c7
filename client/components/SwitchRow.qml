import QtQuick
import Tarlix

// A list row with a switch at its end; a tap anywhere on the row flips it.
SettingsTile {
    id: row
    property bool checked
    property bool switchEnabled: true
    signal toggled(bool on)

    opacity: switchEnabled ? 1.0 : 0.55
    action: switchEnabled ? function () { row.toggled(!row.checked) } : null
    trailing: Component {
        TarlixSwitch {
            objectName: row.objectName + "Switch"
            checked: row.checked
            enabled: row.switchEnabled
            onToggled: (on) => row.toggled(on)
        }
    }
}
