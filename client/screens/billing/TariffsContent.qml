import QtQuick
import Tarlix

// The body of the tariff screen: progress while the plans load, the promo
// banner, the plan carousel (pages 0.82 of the width, neighbours showing at
// the edges) with its arrows in the embedded form, the page dots and the
// checkout button.
Item {
    id: body
    property TariffsController controller
    property bool embedded: true

    readonly property int arrowSize: 40
    readonly property int pageCount: controller ? controller.planCount : 0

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

        ListView {
            id: carousel
            objectName: "planCarousel"
            anchors.fill: parent
            anchors.leftMargin: body.embedded ? body.arrowSize + 8 : 0
            anchors.rightMargin: body.embedded ? body.arrowSize + 8 : 0
            orientation: ListView.Horizontal
            clip: true
            readonly property real pageWidth: width * 0.82
            model: body.controller ? body.controller.cards : []
            snapMode: ListView.SnapOneItem
            highlightRangeMode: ListView.StrictlyEnforceRange
            preferredHighlightBegin: (width - pageWidth) / 2
            preferredHighlightEnd: (width + pageWidth) / 2
            highlightMoveDuration: 300
            boundsBehavior: Flickable.StopAtBounds
            cacheBuffer: width * 2
            // A page change (swipe, drag, arrows) moves the page index and the
            // chosen plan with it.
            onCurrentIndexChanged: if (body.controller && currentIndex >= 0) body.controller.setPageIndex(currentIndex)

            delegate: Item {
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

            // The arrows move one page in 300 ms, easing in and out.
            NumberAnimation {
                id: slide
                target: carousel
                property: "contentX"
                duration: 300
                easing.type: Easing.InOutCubic
            }
            function slideTo(page) {
                if (page < 0 || page >= count) return;
                slide.stop();
                slide.from = contentX;
                slide.to = originX + page * pageWidth - preferredHighlightBegin;
                slide.start();
            }
        }

        CarouselArrow {
            objectName: "previousPlan"
            anchors.left: parent.left
            anchors.verticalCenter: parent.verticalCenter
            size: body.arrowSize
            icon: "chevron-left"
            visible: body.embedded && body.controller !== null && body.controller.showPrevious
            onClicked: carousel.slideTo(body.controller.pageIndex - 1)
        }
        CarouselArrow {
            objectName: "nextPlan"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            size: body.arrowSize
            icon: "chevron-right"
            visible: body.embedded && body.controller !== null && body.controller.showNext
            onClicked: carousel.slideTo(body.controller.pageIndex + 1)
        }
    }

    Row {
        id: dots
        objectName: "pageDots"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: checkoutButton.top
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
            color: "#FFFFFF"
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
