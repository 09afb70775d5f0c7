import QtQuick
import QtQuick.Controls
import Tarlix

// The connection mode picker: a modal sheet from the bottom edge with a drag
// handle, at most 72 % of the window high. A tap on an option closes it with
// that option.
Popup {
    id: sheet
    property var options: []
    property string current
    signal chosen(string value)

    readonly property real maxHeight: (parent ? parent.height : 620) * 0.72
    parent: Overlay.overlay
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    width: Math.min(parent ? parent.width : 560, 560)
    height: Math.min(content.implicitHeight + topPadding + bottomPadding, maxHeight)
    x: parent ? (parent.width - width) / 2 : 0
    y: parent ? parent.height - height : 0
    padding: 0
    topPadding: 10
    bottomPadding: 16

    Overlay.modal: Rectangle {
        color: Qt.rgba(0, 0, 0, TarlixTheme.dark ? 0.6 : 0.4)
    }
    background: Rectangle {
        color: TarlixTheme.card
        radius: 22
        border.width: 1
        border.color: TarlixTheme.border
        // Square off the bottom corners against the window edge.
        Rectangle {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: 22
            color: TarlixTheme.card
        }
    }
    enter: Transition { NumberAnimation { property: "y"; from: sheet.parent ? sheet.parent.height : 620; duration: 160; easing.type: Easing.OutCubic } }

    contentItem: Flickable {
        clip: true
        contentHeight: content.implicitHeight
        boundsBehavior: Flickable.StopAtBounds
        Column {
            id: content
            width: parent.width
            spacing: 4
            Rectangle {
                objectName: "dragHandle"
                anchors.horizontalCenter: parent.horizontalCenter
                width: 40
                height: 4
                radius: 2
                color: TarlixTheme.textMuted
            }
            Item { width: 1; height: 8 }
            Text {
                x: 20
                text: "Режим подключения"
                color: TarlixTheme.textPrimary
                font.pixelSize: 18
                font.weight: Font.DemiBold
            }
            Item { width: 1; height: 6 }
            Repeater {
                model: sheet.options
                delegate: Rectangle {
                    required property var modelData
                    objectName: "modeOption_" + modelData.value
                    width: content.width - 16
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
    }
}
