import QtQuick
import Tarlix

// The profile's first row: the avatar, the name with its pencil, and the
// provider and e-mail lines.
Item {
    id: row
    property ProfileController controller
    signal avatarTapped()
    height: Math.max(avatar.height, texts.implicitHeight) + 8

    ProfileAvatar {
        id: avatar
        anchors.left: parent.left
        anchors.leftMargin: 4
        anchors.verticalCenter: parent.verticalCenter
        source: row.controller.pictureUrl
        busy: row.controller.avatarBusy
        onTapped: row.avatarTapped()
    }
    Column {
        id: texts
        anchors.left: avatar.right
        anchors.leftMargin: 18
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        spacing: 4
        Row {
            width: parent.width
            spacing: 8
            Text {
                id: nameText
                objectName: "profileName"
                width: Math.min(implicitWidth, parent.width - pencil.width - 8)
                text: row.controller.displayName
                color: TarlixTheme.textPrimary
                font.pixelSize: 20
                font.weight: Font.Bold
                elide: Text.ElideRight
                maximumLineCount: 1
            }
            TarlixIcon {
                id: pencil
                objectName: "renameButton"
                anchors.verticalCenter: nameText.verticalCenter
                name: "edit"
                color: TarlixTheme.textSecondary
                size: 18
                MouseArea {
                    anchors.fill: parent
                    anchors.margins: -6
                    cursorShape: Qt.PointingHandCursor
                    onClicked: row.controller.startRename()
                }
            }
        }
        Text {
            objectName: "providerLine"
            visible: text.length > 0
            text: row.controller.providerLine
            color: TarlixTheme.textSecondary
            font.pixelSize: 13
        }
        Text {
            objectName: "emailLine"
            width: parent.width
            visible: text.length > 0
            text: row.controller.emailLine
            color: TarlixTheme.textSecondary
            font.pixelSize: 13
            elide: Text.ElideRight
        }
    }
}
