import QtQuick
import Tarlix

// Root of the UI: one of onboarding, the waiting page, sign-in and home,
// cross-faded over 260 ms, with the busy overlay and notices on top.
Item {
    id: root
    required property VpnAppController app

    width: 920
    height: 620

    Rectangle {
        anchors.fill: parent
        color: TarlixTheme.background
        Behavior on color { ColorAnimation { duration: 200 } }
    }

    // Each root screen loads when first shown, so a start into home never
    // loads the onboarding or sign-in screens, and the other way round.
    function pageFor(name) {
        switch (name) {
        case "onboarding":
            return { url: Qt.resolvedUrl("screens/onboarding/OnboardingScreen.qml"),
                     properties: { controller: root.app.onboarding } };
        case "signin":
            return { url: Qt.resolvedUrl("screens/signin/AuthScreen.qml"), properties: { app: root.app } };
        case "home":
            return { url: Qt.resolvedUrl("screens/home/HomeShell.qml"), properties: { home: root.app.home } };
        }
        return { url: Qt.resolvedUrl("WaitingPage.qml"), properties: {} };
    }

    function showScreen() {
        const page = pageFor(root.app.screen);
        stack.replace(page.url, page.properties, stack.depth > 0 && !root.app.skipTransition);
        if (root.app.skipTransition)
            Qt.callLater(root.app.transitionSettled);
    }

    CrossFadeStack {
        id: stack
        objectName: "rootStack"
        anchors.fill: parent
        Component.onCompleted: root.showScreen()
    }

    Connections {
        target: root.app
        function onScreenChanged() { root.showScreen() }
    }

    BusyOverlay {
        objectName: "busyOverlay"
        anchors.fill: parent
        visible: root.app.busy
    }

    // Notices sit at the bottom of the area the screen names (`noticeArea`,
    // the page area of the home shell), above the bottom action it reports
    // (`noticeClearance`); screens without one use the whole window.
    NoticeHost {
        id: notices
        objectName: "noticeHost"
        readonly property int margin: 16
        readonly property Item area: stack.currentItem && stack.currentItem.noticeArea ? stack.currentItem.noticeArea : null
        readonly property real clearance: stack.currentItem && stack.currentItem.noticeClearance ? stack.currentItem.noticeClearance : 0
        readonly property rect box: {
            const a = notices.area;
            if (!a || a.width <= 0 || a.height <= 0)
                return Qt.rect(24, 0, root.width - 48, root.height - 24);
            // Read so that the box follows the area when it moves or resizes.
            const moved = a.x + a.y + root.width + root.height;
            const at = a.mapToItem(root, 0, 0);
            return Qt.rect(at.x + margin, at.y, Math.max(0, a.width - 2 * margin),
                           Math.max(0, a.height - margin - clearance));
        }
        x: box.x
        width: box.width
        y: box.y + box.height - height
    }
}
