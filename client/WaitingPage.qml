import QtQuick
import Tarlix

// Plain page shown while the stored session is being checked.
Rectangle {
    color: TarlixTheme.background
    TarlixSpinner { anchors.centerIn: parent }
}
