import QtQuick
import Tarlix

// The editors' floating "Добавить" button with a plus icon.
Rectangle {
    id: button
    signal clicked()

    implicitWidth: row.implicitWidth + 36
    implicitHeight: 48
    radius: 16
    color: area.containsMouse ? Qt.darker(TarlixTheme.accent, 1.1) : TarlixTheme.accent
    Rectangle {
        anchors.fill: parent
        anchors.topMargin: 4
        anchors.bottomMargin: -4
        z: -1
        radius: parent.radius
        color: TarlixTheme.shadow
    }
    Row {
        id: row
        anchors.centerIn: parent
        spacing: 8
        TarlixIcon {
            anchors.verticalCenter: parent.verticalCenter
            name: "plus"
            color: TarlixTheme.onAccent
            size: 20
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: "Добавить"
            color: TarlixTheme.onAccent
            font.pixelSize: 15
            font.weight: Font.DemiBold
        }
    }
    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: button.clicked()
    }
}
