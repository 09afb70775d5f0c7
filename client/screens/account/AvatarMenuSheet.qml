import QtQuick
import Tarlix

// The avatar menu: pick a photo or generate a picture. Either entry closes
// the sheet first.
BottomSheet {
    id: sheet
    property ProfileController controller

    SheetEntry {
        objectName: "avatarFromGallery"
        icon: "image"
        text: "Выбрать из галереи"
        onClicked: {
            sheet.close();
            sheet.controller.choosePhoto();
        }
    }
    SheetEntry {
        objectName: "avatarGenerate"
        icon: "sparkles"
        text: "Сгенерировать"
        onClicked: {
            sheet.close();
            sheet.controller.generateAvatar();
        }
    }
    Text {
        x: 24
        width: parent.width - 48
        topPadding: 8
        text: "Приватность: приложение получает доступ только к выбранному фото. Полного доступа к галерее нет."
        color: TarlixTheme.textMuted
        font.pixelSize: 12
        wrapMode: Text.Wrap
    }
}
