import QtQuick
import QtQuick.Controls
import Tarlix

// The decorative left half of the wide sign-in layout.
Item {
    id: hero
    clip: true

    Canvas {
        id: backdrop
        anchors.fill: parent
        onWidthChanged: requestPaint()
        onHeightChanged: requestPaint()
        onPaint: {
            const ctx = getContext("2d");
            const w = width, h = height, r = 34;
            ctx.reset();
            ctx.beginPath();
            ctx.moveTo(r, 0);
            ctx.arcTo(w, 0, w, h, r);
            ctx.arcTo(w, h, 0, h, r);
            ctx.arcTo(0, h, 0, 0, r);
            ctx.arcTo(0, 0, w, 0, r);
            ctx.closePath();
            const diagonal = ctx.createLinearGradient(0, 0, w, h);
            diagonal.addColorStop(0, TarlixTheme.heroGradientTop);
            diagonal.addColorStop(0.55, TarlixTheme.heroGradientMiddle);
            diagonal.addColorStop(1, TarlixTheme.heroGradientBottom);
            ctx.fillStyle = diagonal;
            ctx.fill();
            ctx.save();
            ctx.clip();
            const glow = function (x, y, radius, colour) {
                const g = ctx.createRadialGradient(x, y, 0, x, y, radius);
                g.addColorStop(0, colour);
                g.addColorStop(1, "rgba(10, 212, 127, 0)");
                ctx.fillStyle = g;
                ctx.fillRect(x - radius, y - radius, radius * 2, radius * 2);
            };
            glow(w * 0.88, h * 0.12, Math.max(w, h) * 0.42, "rgba(10, 212, 127, 0.26)");
            glow(w * 0.08, h * 0.95, Math.max(w, h) * 0.34, "rgba(10, 212, 127, 0.14)");
            ctx.restore();
        }
    }

    Flickable {
        id: scroller
        objectName: "heroScroller"
        // Clipped at the panel's own edges, so that scrolled content slides
        // under the rounded border instead of ending on a hard line.
        anchors.fill: parent
        anchors.leftMargin: 28
        anchors.rightMargin: 28
        topMargin: 28
        bottomMargin: 28
        contentHeight: column.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollIndicator.vertical: heroIndicator

        Column {
            id: column
            width: scroller.width
            spacing: 16

            Row {
                spacing: 18
                Item {
                    width: 88
                    height: 88
                    // The logo image clipped to a circle; the drawn mark
                    // stands in while the image asset is missing.
                    Canvas {
                        id: logo
                        anchors.fill: parent
                        visible: source.length > 0
                        property string source: TarlixTheme.logoSource
                        Component.onCompleted: if (source.length > 0) loadImage(source)
                        onImageLoaded: requestPaint()
                        onPaint: {
                            const ctx = getContext("2d");
                            ctx.reset();
                            if (!isImageLoaded(source))
                                return;
                            ctx.beginPath();
                            ctx.arc(44, 44, 44, 0, 2 * Math.PI);
                            ctx.closePath();
                            ctx.clip();
                            ctx.drawImage(source, 0, 0, 88, 88);
                        }
                    }
                    TarlixLogo {
                        visible: !logo.visible
                        size: 88
                    }
                }
                Column {
                    anchors.verticalCenter: parent.verticalCenter
                    width: column.width - 106
                    spacing: 6
                    Text {
                        text: "Tarlix"
                        color: TarlixTheme.heroText
                        font.pixelSize: 30
                        font.weight: Font.ExtraBold
                    }
                    Text {
                        width: parent.width
                        text: "Desktop control center для маршрутов, аккаунта и защищенного соединения."
                        color: TarlixTheme.heroSubtitle
                        font.pixelSize: 14
                        wrapMode: Text.Wrap
                    }
                }
            }

            Text {
                width: column.width
                text: "Один клиент для выбора сервера, контроля подписки и быстрого запуска туннеля без лишних экранов."
                color: TarlixTheme.heroText
                font.pixelSize: 21
                font.weight: Font.Bold
                lineHeight: 1.1
                wrapMode: Text.Wrap
            }

            Text {
                width: column.width
                text: "Новый Windows-интерфейс собран вокруг быстрых действий мышью: серверы, статус VPN, журнал и настройки доступны из одного окна."
                color: TarlixTheme.heroBody
                font.pixelSize: 14
                lineHeight: 1.2
                wrapMode: Text.Wrap
            }

            Flow {
                width: column.width
                spacing: 14
                DesktopAuthBenefitCard {
                    iconName: "route"
                    title: "Быстрый выбор маршрута"
                    text: "Переключение серверов и режимов без провала в мобильные меню."
                }
                DesktopAuthBenefitCard {
                    iconName: "monitor"
                    title: "Desktop-first компоновка"
                    text: "Sidebar, крупные панели статуса и рабочее пространство под мышь."
                }
                DesktopAuthBenefitCard {
                    iconName: "shield-admin"
                    title: "Безопасный запуск"
                    text: "Tray, elevated runtime и отдельный журнал для диагностики на Windows."
                }
            }

            Rectangle {
                width: column.width
                height: note.implicitHeight + 28
                radius: 18
                color: TarlixTheme.heroChip
                Row {
                    x: 16
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 12
                    TarlixIcon {
                        anchors.verticalCenter: parent.verticalCenter
                        name: "bolt"
                        color: TarlixTheme.accent
                        size: 20
                    }
                    Text {
                        id: note
                        width: column.width - 64
                        anchors.verticalCenter: parent.verticalCenter
                        text: "После входа Tarlix сохранит сессию и откроет единый desktop dashboard без повторной авторизации."
                        color: TarlixTheme.heroCaption
                        font.pixelSize: 13
                        wrapMode: Text.Wrap
                    }
                }
            }
        }
    }

    // The panel holds more than the window shows: its lower edge fades out
    // while there is more to scroll to.
    Rectangle {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 1
        height: 56
        radius: 33
        visible: scroller.contentY + scroller.height < scroller.contentHeight + scroller.bottomMargin - 1
        gradient: Gradient {
            GradientStop { position: 0.0; color: TarlixTheme.heroShadeClear }
            GradientStop { position: 1.0; color: TarlixTheme.heroShade }
        }
    }

    ScrollIndicator {
        id: heroIndicator
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        anchors.right: parent.right
        anchors.margins: 14
        contentItem: Rectangle {
            implicitWidth: 3
            radius: 1.5
            color: TarlixTheme.heroDot
        }
    }
}
