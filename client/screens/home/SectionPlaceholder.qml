import QtQuick
import Tarlix

// Frame of a section whose screen is not part of the shell itself.
DesktopSectionFrame {
    property HomeController home
}
