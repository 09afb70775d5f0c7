import QtQuick
import QtQuick.Controls

// The toolkit's floor: one text and one button, nothing else.
Item {
    Text {
        anchors.centerIn: parent
        anchors.verticalCenterOffset: -40
        text: "Tarlix"
        font.pixelSize: 24
    }
    Button {
        anchors.centerIn: parent
        anchors.verticalCenterOffset: 20
        text: "Подключиться"
    }
}
