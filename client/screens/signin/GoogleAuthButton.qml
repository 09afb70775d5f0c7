import QtQuick
import Tarlix

// The Google button: white, a thin grey border and Google's "G" mark.
AuthActionButton {
    fill: "#FFFFFF"
    outline: "#DADCE0"
    textColor: "#3C4043"
    iconName: "google-g"
    iconSize: 20
    text: "Войти через Google"
}
