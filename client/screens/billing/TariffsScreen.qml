import QtQuick
import Tarlix

// The tariff screen: the "Тарифы" section of the home shell (embedded), or
// the stand-alone page Navigator.Tariffs with a back button; a confirmed payment
// closes that page with the result true.
Item {
    id: screen
    property HomeController home
    property bool embedded: true
    readonly property alias controller: tariffs
    property bool firstFrameSeen: false
    // Notices stay above the checkout button and the waiting payment.
    readonly property real noticeClearance: content.bottomActionsHeight

    TariffsController {
        id: tariffs
        context: screen.home ? screen.home.context : null
        navigator: screen.embedded || !screen.home ? null : screen.home.navigator
        embedded: screen.embedded
    }

    Connections {
        target: screen.Window.window
        enabled: !screen.firstFrameSeen
        function onFrameSwapped() {
            screen.firstFrameSeen = true;
            tariffs.firstFrameShown();
        }
    }

    DesktopSectionFrame {
        anchors.fill: parent
        visible: screen.embedded
        title: "Тарифы"
        subtitle: "Управление подпиской и актуальные предложения Tarlix."
        Item { id: sectionBody; anchors.fill: parent }
    }

    Item {
        anchors.fill: parent
        visible: !screen.embedded
        Item {
            id: pageHeader
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            height: 44
            CarouselArrow {
                objectName: "tariffsBack"
                anchors.left: parent.left
                anchors.verticalCenter: parent.verticalCenter
                icon: "arrow-left"
                onClicked: if (screen.home) screen.home.navigator.back()
            }
            Text {
                anchors.centerIn: parent
                text: "Тарифы"
                color: TarlixTheme.textPrimary
                font.pixelSize: 22
                font.weight: Font.Bold
            }
        }
        Item {
            id: pageBody
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: pageHeader.bottom
            anchors.topMargin: 16
            anchors.bottom: parent.bottom
            anchors.leftMargin: 8
            anchors.rightMargin: 8
        }
    }

    TariffsContent {
        id: content
        parent: screen.embedded ? sectionBody : pageBody
        anchors.fill: parent
        controller: tariffs
        embedded: screen.embedded
    }
}
