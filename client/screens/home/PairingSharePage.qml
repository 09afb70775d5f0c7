import QtQuick
import Tarlix

// "Добавить устройство" opened from the shell: the pairing share screen with
// a controller of its own for the session it was opened in.
PairingShareScreen {
    property HomeController home
    controller: PairingShareController { context: home ? home.context : null }
}
