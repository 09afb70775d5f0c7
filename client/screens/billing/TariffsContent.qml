import QtQuick
import Tarlix

// The body of the tariff screen: progress while the plans load, the promo
// banner, the plan carousel (pages 0.82 of the width, neighbours showing at
// the edges) with its arrows (a mouse is the main pointer on a desktop, so
// both forms have them), the page dots and the checkout button.
Item {
    id: body
    property TariffsController controller
    property bool embedded: true

    readonly property int arrowSize: 40
    readonly property int pageCount: controller ? controller.planCount : 0
    // The height of the actions along the bottom edge (the waiting payment
    // and the checkout button); notices stay above them.
    readonly property real bottomActionsHeight: (checkoutButton.visible ? checkoutButton.height : 0)
                                                + (awaiting.visible ? awaiting.height + awaiting.anchors.bottomMargin : 0)

    TarlixSpinner {
        objectName: "plansLoading"
        anchors.centerIn: parent
        visible: body.controller !== null && body.controller.loading
    }
    Text {
        objectName: "plansEmpty"
        anchors.centerIn: parent
        visible: body.controller !== null && !body.controller.loading && body.pageCount === 0
        text: "Тарифы не доступны"
        color: TarlixTheme.textSecondary
        font.pixelSize: 15
    }

    TarlixCard {
        id: promo
        objectName: "promoBanner"
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        visible: body.controller !== null && body.controller.promoActive
        height: visible ? 64 : 0
        padding: 12
        Item {
            anchors.fill: parent
            Rectangle {
                id: promoTile
                anchors.left: parent.left
                anchors.verticalCenter: parent.verticalCenter
                width: 38
                height: 38
                radius: 12
                color: TarlixTheme.accentTint
                TarlixIcon { anchors.centerIn: parent; name: "tag"; color: TarlixTheme.accent; size: 20 }
            }
            Column {
                anchors.left: promoTile.right
                anchors.leftMargin: 12
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                spacing: 2
                Text {
                    objectName: "promoTitle"
                    width: parent.width
                    text: body.controller ? body.controller.promoTitle : ""
                    color: TarlixTheme.textPrimary
                    font.pixelSize: 14
                    font.weight: Font.Bold
                    elide: Text.ElideRight
                }
                Text {
                    width: parent.width
                    text: body.controller ? body.controller.promoSubtitle : ""
                    color: TarlixTheme.textSecondary
                    font.pixelSize: 12
                    elide: Text.ElideRight
                }
            }
        }
    }

    Item {
        id: carouselArea
        anchors.top: promo.bottom
        anchors.topMargin: promo.visible ? 14 : 0
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: dots.top
        anchors.bottomMargin: 12
        visible: body.pageCount > 0

        // Pages 0.82 of the width, the page in view centred; a drag (mouse
        // or touch) moves them and lets go on the nearest page, a tap only
        // chooses.
        Item {
            id: carousel
            objectName: "planCarousel"
            anchors.fill: parent
            anchors.leftMargin: body.arrowSize + 8
            anchors.rightMargin: body.arrowSize + 8
            clip: true
            readonly property real pageWidth: Math.round(width * 0.82)
            readonly property real pageStart: Math.round((width - pageWidth) / 2)
            readonly property int count: pages.count
            // The page position, fractional while moving.
            property real offset: 0
            readonly property real contentX: offset * pageWidth - pageStart
            readonly property bool moving: drag.active || slide.running

            // A rebuilt carousel starts on the page it showed.
            Component.onCompleted: offset = body.controller ? body.controller.pageIndex : 0

            Row {
                x: Math.round(carousel.pageStart - carousel.offset * carousel.pageWidth)
                height: parent.height
                Repeater {
                    id: pages
                    model: body.controller ? body.controller.cards : []
                    Item {
                        required property var modelData
                        required property int index
                        width: carousel.pageWidth
                        height: carousel.height
                        PlanCard {
                            objectName: "planCard" + parent.index
                            anchors.fill: parent
                            anchors.margins: 10
                            figures: parent.modelData
                            current: body.controller !== null && body.controller.pageIndex === parent.index
                            onTapped: body.controller.selectPlan(parent.index)
                        }
                    }
                }
            }

            DragHandler {
                id: drag
                target: null
                yAxis.enabled: false
                property real startOffset: 0
                onActiveChanged: {
                    if (active) {
                        slide.stop();
                        startOffset = carousel.offset;
                        return;
                    }
                    const moved = carousel.offset - startOffset;
                    let page = Math.round(startOffset);
                    if (Math.abs(moved) >= 0.5) page = Math.round(carousel.offset);
                    else if (moved > 0.12) page += 1;
                    else if (moved < -0.12) page -= 1;
                    carousel.slideTo(page);
                }
                onTranslationChanged: {
                    if (!active || carousel.pageWidth <= 0) return;
                    const wanted = startOffset - translation.x / carousel.pageWidth;
                    carousel.offset = Math.max(-0.25, Math.min(carousel.count - 0.75, wanted));
                }
            }

            // One page in 300 ms, easing in and out; the page reached becomes
            // the page index and its plan the chosen one.
            NumberAnimation {
                id: slide
                target: carousel
                property: "offset"
                duration: 300
                easing.type: Easing.InOutCubic
                property int page: 0
                onFinished: if (body.controller) body.controller.setPageIndex(page)
            }
            function slideTo(page) {
                if (count === 0) return;
                page = Math.max(0, Math.min(count - 1, page));
                slide.stop();
                slide.page = page;
                slide.from = offset;
                slide.to = page;
                slide.start();
            }
        }

        CarouselArrow {
            objectName: "previousPlan"
            anchors.left: parent.left
            anchors.verticalCenter: parent.verticalCenter
            size: body.arrowSize
            icon: "chevron-left"
            visible: body.controller !== null && body.controller.showPrevious
            onClicked: carousel.slideTo(Math.round(carousel.offset) - 1)
        }
        CarouselArrow {
            objectName: "nextPlan"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            size: body.arrowSize
            icon: "chevron-right"
            visible: body.controller !== null && body.controller.showNext
            onClicked: carousel.slideTo(Math.round(carousel.offset) + 1)
        }
    }

    Row {
        id: dots
        objectName: "pageDots"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: awaiting.visible ? awaiting.top : checkoutButton.top
        anchors.bottomMargin: 14
        spacing: 6
        height: 8
        Repeater {
            model: body.pageCount
            Rectangle {
                required property int index
                objectName: "pageDot" + index
                readonly property bool current: body.controller !== null && body.controller.pageIndex === index
                width: current ? 24 : 8
                height: 8
                radius: 4
                color: current ? TarlixTheme.accent : TarlixTheme.border
                Behavior on width { NumberAnimation { duration: 200 } }
            }
        }
    }

    // A checkout of this run waiting for its payment in the browser, also
    // when the browser could not be started.
    TarlixCard {
        id: awaiting
        objectName: "awaitingPayment"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: checkoutButton.top
        anchors.bottomMargin: 12
        height: 64
        padding: 12
        visible: body.controller !== null && body.controller.awaitingPayment
        Item {
            anchors.fill: parent
            Rectangle {
                id: awaitingTile
                anchors.left: parent.left
                anchors.verticalCenter: parent.verticalCenter
                width: 38
                height: 38
                radius: 12
                color: TarlixTheme.accentTint
                TarlixIcon { anchors.centerIn: parent; name: "clock"; color: TarlixTheme.accent; size: 20 }
            }
            Column {
                anchors.left: awaitingTile.right
                anchors.leftMargin: 12
                anchors.right: awaitingActions.left
                anchors.rightMargin: 12
                anchors.verticalCenter: parent.verticalCenter
                spacing: 2
                Text {
                    width: parent.width
                    text: body.controller ? body.controller.awaitingTitle : ""
                    color: TarlixTheme.textPrimary
                    font.pixelSize: 14
                    font.weight: Font.Bold
                    elide: Text.ElideRight
                }
                Text {
                    objectName: "awaitingText"
                    width: parent.width
                    text: body.controller ? body.controller.awaitingText : ""
                    color: TarlixTheme.textSecondary
                    font.pixelSize: 12
                    elide: Text.ElideRight
                }
            }
            Row {
                id: awaitingActions
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                spacing: 8
                TarlixButton {
                    objectName: "reopenPayment"
                    text: "Открыть снова"
                    border.width: 1
                    border.color: TarlixTheme.border
                    onClicked: if (body.controller) body.controller.reopenPaymentPage()
                }
                TarlixButton {
                    objectName: "checkPayment"
                    text: "Проверить оплату"
                    primary: true
                    opacity: body.controller && body.controller.reconciling ? 0.6 : 1
                    onClicked: if (body.controller) body.controller.checkPayment()
                }
            }
        }
    }

    Rectangle {
        id: checkoutButton
        objectName: "checkoutButton"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        width: Math.min(parent.width, 420)
        height: 50
        radius: 25
        visible: body.pageCount > 0
        color: checkoutArea.pressed ? Qt.darker(TarlixTheme.accent, 1.1)
                                    : (checkoutArea.containsMouse ? Qt.lighter(TarlixTheme.accent, 1.05) : TarlixTheme.accent)
        Text {
            anchors.centerIn: parent
            text: "Оформить подписку"
            color: TarlixTheme.onAccent
            font.pixelSize: 16
            font.weight: Font.Bold
        }
        MouseArea {
            id: checkoutArea
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: if (body.controller) body.controller.checkout()
        }
    }
}
