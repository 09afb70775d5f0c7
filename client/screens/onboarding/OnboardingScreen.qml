import QtQuick
import QtQuick.Controls
import Tarlix

// First-run introduction: logo, three swipeable pages, dots and buttons.
Rectangle {
    id: screen
    property OnboardingController controller
    // The pages stay while the screen fades out after the controller is
    // gone: emptying the swipe view then would fight over its index.
    property var pageList: []
    onControllerChanged: adoptController()
    Component.onCompleted: adoptController()

    function adoptController() {
        if (!controller)
            return;
        if (pageList.length === 0)
            pageList = controller.pages;
        if (pages.count > 0)
            pages.placeAt(controller.pageIndex);
    }

    readonly property bool dark: TarlixTheme.dark
    readonly property color titleColor: TarlixTheme.onboardingTitle
    readonly property color mutedColor: TarlixTheme.onboardingMuted
    readonly property color accent: TarlixTheme.accent

    color: TarlixTheme.onboardingBackground

    Column {
        id: head
        anchors.top: parent.top
        anchors.topMargin: 32
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: 12
        TarlixLogo {
            anchors.horizontalCenter: parent.horizontalCenter
            size: 72
            radius: 20
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Tarlix VPN"
            color: screen.titleColor
            font.pixelSize: 22
            font.weight: Font.ExtraBold
        }
    }

    SwipeView {
        id: pages
        objectName: "onboardingPages"
        anchors.top: head.bottom
        anchors.bottom: dots.top
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottomMargin: 16
        clip: true
        // The controller's page wins until the pages are placed: adding the
        // first page moves the current index to 0 on its own.
        property bool placed: false
        onCurrentIndexChanged: if (placed && screen.controller) screen.controller.pageIndex = currentIndex
        Component.onCompleted: contentItem.highlightMoveVelocity = -1

        // Shows the page at once, without the move animation.
        function placeAt(index) {
            contentItem.highlightMoveDuration = 0;
            setCurrentIndex(index);
            contentItem.highlightMoveDuration = 300;
            placed = true;
        }

        Connections {
            target: screen.controller
            function onPageIndexChanged() {
                if (pages.currentIndex !== screen.controller.pageIndex)
                    pages.setCurrentIndex(screen.controller.pageIndex);
            }
        }

        Repeater {
            model: screen.pageList
            Item {
                required property var modelData
                Column {
                    anchors.centerIn: parent
                    width: Math.min(parent.width - 48, 520)
                    spacing: 18
                    Rectangle {
                        anchors.horizontalCenter: parent.horizontalCenter
                        width: 100
                        height: 100
                        radius: 28
                        color: TarlixTheme.onboardingTint
                        border.width: 1
                        border.color: TarlixTheme.onboardingTintBorder
                        TarlixIcon {
                            anchors.centerIn: parent
                            name: modelData.icon
                            color: screen.accent
                            size: 48
                        }
                    }
                    Text {
                        width: parent.width
                        horizontalAlignment: Text.AlignHCenter
                        text: modelData.title
                        color: screen.titleColor
                        font.pixelSize: 20
                        font.weight: Font.Bold
                        wrapMode: Text.Wrap
                    }
                    Text {
                        width: parent.width
                        horizontalAlignment: Text.AlignHCenter
                        text: modelData.text
                        color: screen.mutedColor
                        font.pixelSize: 14
                        lineHeight: 1.5
                        wrapMode: Text.Wrap
                    }
                }
            }
        }
    }

    Row {
        id: dots
        anchors.bottom: primary.top
        anchors.bottomMargin: 24
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: 8
        Repeater {
            model: screen.pageList.length
            Rectangle {
                required property int index
                readonly property bool current: screen.controller && screen.controller.pageIndex === index
                width: current ? 24 : 8
                height: 8
                radius: 4
                color: current ? screen.accent : TarlixTheme.onboardingDot
                Behavior on width { NumberAnimation { duration: 200 } }
                Behavior on color { ColorAnimation { duration: 200 } }
            }
        }
    }

    Rectangle {
        id: primary
        objectName: "onboardingPrimary"
        anchors.bottom: skip.top
        anchors.bottomMargin: 8
        anchors.horizontalCenter: parent.horizontalCenter
        width: parent.width - 64
        height: 52
        radius: 14
        color: primaryArea.pressed ? Qt.darker(screen.accent, 1.1) : screen.accent
        Text {
            anchors.centerIn: parent
            text: screen.controller ? screen.controller.primaryButtonText : ""
            color: TarlixTheme.onAccent
            font.pixelSize: 16
            font.weight: Font.Bold
        }
        MouseArea {
            id: primaryArea
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: if (screen.controller) screen.controller.primaryPressed()
        }
    }

    Item {
        id: skip
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 20
        anchors.horizontalCenter: parent.horizontalCenter
        width: primary.width
        height: 36
        Text {
            id: skipLabel
            objectName: "onboardingSkip"
            anchors.centerIn: parent
            visible: screen.controller ? screen.controller.skipVisible : false
            text: "Пропустить"
            color: screen.mutedColor
            font.pixelSize: 13
            MouseArea {
                anchors.fill: parent
                anchors.margins: -8
                cursorShape: Qt.PointingHandCursor
                onClicked: if (screen.controller) screen.controller.skipPressed()
            }
        }
    }
}
