import QtQuick
import Tarlix

// The Google button: white, a thin grey border and Google's "G" mark.
AuthActionButton {
    fill: TarlixTheme.googleFill
    outline: TarlixTheme.googleOutline
    textColor: TarlixTheme.googleText
    iconName: "google-g"
    iconSize: 20
    text: "Войти через Google"
}
