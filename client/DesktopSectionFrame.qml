import QtQuick
import Tarlix

// Page frame of the home sections: large title, subtitle, trailing actions
// to the right of the titles, and the body filling the rest.
Item {
    id: frame
    property string title
    property string subtitle
    property alias actions: actionsFlow.data
    default property alias body: bodyArea.data
    readonly property alias bodyWidth: bodyArea.width
    readonly property alias bodyHeight: bodyArea.height

    Item {
        id: header
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        height: Math.max(titles.implicitHeight, actionsFlow.childrenRect.height)

        Column {
            id: titles
            anchors.left: parent.left
            anchors.right: actionsFlow.left
            anchors.rightMargin: 12
            spacing: 4
            Text {
                width: parent.width
                text: frame.title
                color: TarlixTheme.textPrimary
                font.pixelSize: 26
                font.weight: Font.Bold
                elide: Text.ElideRight
            }
            Text {
                width: parent.width
                visible: frame.subtitle.length > 0
                text: frame.subtitle
                color: TarlixTheme.textSecondary
                font.pixelSize: 14
                wrapMode: Text.Wrap
            }
        }
        Flow {
            id: actionsFlow
            anchors.right: parent.right
            anchors.top: parent.top
            width: Math.min(childrenRect.width, parent.width / 2)
            spacing: 8
            layoutDirection: Qt.RightToLeft
        }
    }
    Item {
        id: bodyArea
        anchors.top: header.bottom
        anchors.topMargin: 20
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
    }
}
