import QtQuick
import QtQuick.Controls
import Tarlix

// Asks for a promo code; "Активировать" hands over the trimmed text.
TarlixDialog {
    id: dialog
    signal submitted(string code)

    title: "Активировать промокод"
    width: 400
    onOpened: {
        codeField.text = "";
        codeField.input.forceActiveFocus();
    }

    TarlixTextField {
        id: codeField
        objectName: "promoField"
        width: parent.width
        hint: "Введите код"
        input.inputMethodHints: Qt.ImhUppercaseOnly | Qt.ImhNoPredictiveText
        // Letters are capitalised as they are typed.
        input.onTextEdited: {
            const upper = input.text.toUpperCase();
            if (upper !== input.text) {
                const at = input.cursorPosition;
                input.text = upper;
                input.cursorPosition = at;
            }
        }
        onAccepted: activate.clicked()
    }

    buttons: [
        TarlixButton {
            objectName: "promoCancel"
            text: "Отмена"
            onClicked: dialog.close()
        },
        TarlixButton {
            id: activate
            objectName: "promoActivate"
            text: "Активировать"
            primary: true
            onClicked: {
                const code = codeField.text.trim();
                dialog.close();
                if (code.length > 0) dialog.submitted(code);
            }
        }
    ]
}
