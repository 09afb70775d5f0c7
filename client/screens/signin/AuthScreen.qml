import QtQuick
import QtQuick.Controls
import Tarlix

// The sign-in screen: Google, the Telegram bot and joining from another
// device. Wide windows also show the hero panel.
Item {
    id: screen
    required property VpnAppController app
    property AuthController controller: AuthController { context: screen.app.signInContext }
    property var actionVisible: [false, false, false]
    property bool introStarted: false

    readonly property bool wide: width >= 900 && height >= 620

    function loginByCode() {
        pages.push(joinPage);
    }

    Rectangle {
        anchors.fill: parent
        color: TarlixTheme.background
    }

    StackView {
        id: pages
        anchors.fill: parent
        initialItem: signInPage
    }

    Component {
        id: signInPage
        Item {
            Item {
                id: heroSlot
                visible: screen.wide
                x: 24
                y: 24
                width: screen.wide ? (parent.width - 72) * 11 / 19 : 0
                height: parent.height - 48
                AuthHeroPanel { anchors.fill: parent }
            }
            Item {
                id: cardSlot
                x: screen.wide ? heroSlot.x + heroSlot.width + 24 : 16
                y: screen.wide ? 24 : 16
                width: screen.wide ? (parent.width - 72) * 8 / 19 : parent.width - 32
                height: parent.height - (screen.wide ? 48 : 32)

                Flickable {
                    id: cardScroll
                    anchors.fill: parent
                    contentWidth: width
                    contentHeight: Math.max(height, signInCard.height)
                    boundsBehavior: Flickable.StopAtBounds
                    clip: true
                    Item {
                        width: cardScroll.width
                        height: cardScroll.contentHeight
                        SignInCard {
                            id: signInCard
                            anchors.centerIn: parent
                            width: Math.min(parent.width, screen.wide ? 480 : 420)
                            controller: screen.controller
                            actionVisible: screen.actionVisible
                            onDeviceRequested: screen.loginByCode()
                        }
                    }
                }
            }
        }
    }

    Component {
        id: joinPage
        PairingJoinScreen {
            controller: screen.controller.createPairingJoin()
            onClosed: function (signedIn) {
                pages.pop();
                if (signedIn)
                    screen.controller.completePairing();
            }
        }
    }

    DisplayNameDialog {
        controller: screen.controller
    }

    BrowserWaitOverlay {
        wait: screen.controller.googleWait
    }

    Connections {
        target: screen.controller
        function onNotice(text) { NoticeCenter.show(text) }
    }

    Connections {
        target: Qt.application
        function onStateChanged() {
            if (Qt.application.state === Qt.ApplicationActive)
                screen.controller.applicationResumed();
        }
    }

    // The entrance: the three buttons appear one after the other.
    property var revealDelays: [120, 220, 260]
    property int revealed: 0
    Timer {
        id: revealTimer
        interval: screen.revealDelays[Math.min(screen.revealed, 2)]
        onTriggered: {
            const next = screen.actionVisible.slice();
            next[screen.revealed] = true;
            screen.actionVisible = next;
            screen.revealed += 1;
            if (screen.revealed < 3)
                restart();
        }
    }

    Component.onCompleted: Qt.callLater(function () {
        screen.controller.screenStarted();
        if (!screen.introStarted) {
            screen.introStarted = true;
            revealTimer.start();
        }
    })
    Component.onDestruction: screen.controller.detach()
}
