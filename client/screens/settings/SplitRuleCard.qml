import QtQuick
import Tarlix

// One entry of an editor list: icon, title, optional small line below, and a
// delete button at the end. A tap on the card edits the entry.
TarlixCard {
    id: card
    property string icon
    property string title
    property string detail
    signal edit()
    signal remove()

    height: 68
    padding: 14

    Item {
        anchors.fill: parent
        // The card's own tap edits; the delete button above it removes.
        MouseArea {
            anchors.fill: parent
            anchors.margins: -card.padding
            cursorShape: Qt.PointingHandCursor
            onClicked: card.edit()
        }
        Rectangle {
            id: iconBox
            width: 38
            height: 38
            radius: 10
            anchors.left: parent.left
            anchors.verticalCenter: parent.verticalCenter
            color: TarlixTheme.accentTint
            TarlixIcon {
                anchors.centerIn: parent
                name: card.icon
                color: TarlixTheme.accent
                size: 20
            }
        }
        Column {
            anchors.left: iconBox.right
            anchors.leftMargin: 12
            anchors.right: deleteButton.left
            anchors.rightMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            spacing: 2
            Text {
                width: parent.width
                text: card.title
                color: TarlixTheme.textPrimary
                font.pixelSize: 15
                font.weight: Font.Medium
                elide: Text.ElideMiddle
            }
            Text {
                width: parent.width
                visible: card.detail.length > 0
                text: card.detail
                color: TarlixTheme.textSecondary
                font.pixelSize: 12
                elide: Text.ElideMiddle
            }
        }
        Rectangle {
            id: deleteButton
            objectName: "deleteButton"
            width: 36
            height: 36
            radius: 10
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            color: deleteArea.containsMouse ? TarlixTheme.dangerTint : "transparent"
            TarlixIcon {
                anchors.centerIn: parent
                name: "trash"
                color: TarlixTheme.danger
                size: 18
            }
            MouseArea {
                id: deleteArea
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onClicked: card.remove()
            }
        }
    }
}
