import QtQuick
import QtQuick.Controls
import Tarlix

// The connection mode picker: a modal sheet from the bottom edge with a drag
// handle, at most 72 % of the window high. A tap on an option closes it with
// that option.
BottomSheet {
    id: sheet
    property var options: []
    property string current
    signal chosen(string value)

    bottomPadding: 16
    handleGap: 16
    handleOpacity: 1
    spacing: 4
    riseDuration: 160

    Text {
        x: 20
        text: "Режим подключения"
        color: TarlixTheme.textPrimary
        font.pixelSize: TarlixMetrics.fontTitle
        font.weight: Font.DemiBold
    }
    Item { width: 1; height: 6 }
    Repeater {
        model: sheet.options
        delegate: Rectangle {
            required property var modelData
            objectName: "modeOption_" + modelData.value
            width: parent ? parent.width - 16 : 0
            x: 8
            height: 60
            radius: 14
            color: optionArea.containsMouse ? TarlixTheme.chip : "transparent"
            Column {
                anchors.left: parent.left
                anchors.leftMargin: 12
                anchors.right: check.left
                anchors.rightMargin: 8
                anchors.verticalCenter: parent.verticalCenter
                spacing: 2
                Text {
                    text: modelData.title
                    color: TarlixTheme.textPrimary
                    font.pixelSize: 15
                    font.weight: Font.Medium
                }
                Text {
                    width: parent.width
                    text: modelData.subtitle
                    color: TarlixTheme.textSecondary
                    font.pixelSize: 13
                    elide: Text.ElideRight
                }
            }
            TarlixIcon {
                id: check
                objectName: "modeCheck_" + modelData.value
                anchors.right: parent.right
                anchors.rightMargin: 12
                anchors.verticalCenter: parent.verticalCenter
                visible: modelData.value === sheet.current
                name: "check"
                color: TarlixTheme.accent
                size: 22
            }
            MouseArea {
                id: optionArea
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onClicked: {
                    sheet.close();
                    sheet.chosen(modelData.value);
                }
            }
        }
    }
}
