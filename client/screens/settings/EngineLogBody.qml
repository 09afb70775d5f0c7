import QtQuick
import QtQuick.Controls
import Tarlix

// The lines in a card, oldest at the top; only the rows in sight are built.
TarlixCard {
    id: body
    property VpnLogsController controller
    padding: 14
    // Sized by its parent; the rows inside must not size the card.
    implicitWidth: 320
    implicitHeight: 200

    Text {
        objectName: "logEmptyText"
        anchors.centerIn: parent
        visible: body.controller === null || body.controller.empty
        text: "Логи появятся при подключении VPN"
        color: TarlixTheme.textMuted
        font.pixelSize: 14
    }

    ListView {
        id: list
        objectName: "logList"
        anchors.fill: parent
        visible: body.controller !== null && !body.controller.empty
        clip: true
        model: body.controller ? body.controller.model : null
        spacing: 1
        reuseItems: false
        cacheBuffer: 0
        boundsBehavior: Flickable.StopAtBounds
        // Plain values for the rows to read: no script runs per row.
        readonly property string fontFamily: body.controller ? body.controller.fontFamily : "monospace"
        readonly property real rowWidth: width - 12
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

        delegate: Text {
            required property string lineText
            required property color lineColor
            width: list.rowWidth
            text: lineText
            color: lineColor
            textFormat: Text.PlainText
            // Lines break between words; only a token wider than the row
            // (a long URL, a key) is broken inside.
            wrapMode: Text.WrapAtWordBoundaryOrAnywhere
            font.family: list.fontFamily
            font.pixelSize: 12
        }
    }

    Connections {
        target: body.controller
        function onScrollToEndRequested() { list.positionViewAtEnd() }
    }
}
