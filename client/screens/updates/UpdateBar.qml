import QtQuick
import Tarlix

// The update bar along the bottom of the home shell: shown while an update is
// offered; the installation overlay covers the window while the installer is
// handed over.
Rectangle {
    id: bar
    property ScreenContext context
    property UpdateBarController controller: ownController

    UpdateBarController {
        id: ownController
        context: bar.context
    }

    readonly property bool busyStage: controller.stage === "launchingInstaller"
                                      || controller.stage === "installing" || controller.stage === "closing"

    objectName: "updateBar"
    visible: controller.shown
    implicitHeight: visible ? Math.max(content.implicitHeight, buttons.implicitHeight) + 28 : 0
    color: TarlixTheme.updateBackground

    Rectangle {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        height: 2
        color: TarlixTheme.accent
    }

    Rectangle {
        id: iconBox
        anchors.left: parent.left
        anchors.leftMargin: 20
        anchors.verticalCenter: parent.verticalCenter
        width: 36
        height: 36
        radius: 10
        color: TarlixTheme.updateIconBox
        TarlixIcon {
            anchors.centerIn: parent
            name: "download"
            size: 20
            color: TarlixTheme.accent
        }
    }

    Column {
        id: content
        anchors.left: iconBox.right
        anchors.leftMargin: 14
        anchors.right: buttons.left
        anchors.rightMargin: 16
        anchors.verticalCenter: parent.verticalCenter
        spacing: 4

        Text {
            objectName: "updateTitle"
            width: parent.width
            text: bar.controller.title
            color: TarlixTheme.onAccent
            font.pixelSize: 14
            font.weight: Font.DemiBold
            elide: Text.ElideRight
        }
        Text {
            objectName: "updateDescription"
            width: parent.width
            visible: bar.controller.error.length === 0
                     && (bar.controller.stage === "idle" || bar.controller.stage === "downloading")
            text: bar.controller.stageDescription
            color: TarlixTheme.updateText
            font.pixelSize: 12
            elide: Text.ElideRight
        }
        Text {
            objectName: "updateError"
            width: parent.width
            visible: bar.controller.error.length > 0
            text: bar.controller.error
            color: TarlixTheme.updateError
            font.pixelSize: 12
            wrapMode: Text.WordWrap
            maximumLineCount: 2
            elide: Text.ElideRight
        }
        UpdateProgressLine {
            objectName: "updateProgress"
            width: parent.width
            visible: bar.controller.stage === "downloading"
            determinate: bar.controller.progress > 0
            value: bar.controller.progress
        }
        Text {
            objectName: "updateStageAccent"
            width: parent.width
            visible: bar.busyStage
            text: bar.controller.stageDescription
            color: TarlixTheme.accent
            font.pixelSize: 12
            font.weight: Font.Medium
            elide: Text.ElideRight
        }
    }

    Row {
        id: buttons
        anchors.right: parent.right
        anchors.rightMargin: 20
        anchors.verticalCenter: parent.verticalCenter
        spacing: 8
        visible: bar.controller.stage === "idle" || bar.controller.stage === "downloading"

        Rectangle {
            objectName: "updateCancelButton"
            visible: bar.controller.stage === "downloading"
            width: cancelText.implicitWidth + 28
            height: 36
            radius: 12
            color: cancelArea.containsMouse ? TarlixTheme.updateHover : "transparent"
            Text {
                id: cancelText
                anchors.centerIn: parent
                text: "Отмена"
                color: TarlixTheme.updateText
                font.pixelSize: 13
                font.weight: Font.Medium
            }
            MouseArea {
                id: cancelArea
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onClicked: bar.controller.cancelDownload()
            }
        }
        Rectangle {
            objectName: "updateLaterButton"
            visible: bar.controller.stage === "idle" && !bar.controller.mandatory
            width: laterText.implicitWidth + 28
            height: 36
            radius: 12
            color: laterArea.containsMouse ? TarlixTheme.updateHover : "transparent"
            Text {
                id: laterText
                anchors.centerIn: parent
                text: "Позже"
                color: TarlixTheme.updateText
                font.pixelSize: 13
                font.weight: Font.Medium
            }
            MouseArea {
                id: laterArea
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onClicked: bar.controller.later()
            }
        }
        Rectangle {
            objectName: "updateNowButton"
            visible: bar.controller.stage === "idle"
            width: nowText.implicitWidth + 32
            height: 36
            radius: 16
            color: nowArea.containsMouse ? Qt.lighter(TarlixTheme.accent, 1.1) : TarlixTheme.accent
            Text {
                id: nowText
                anchors.centerIn: parent
                text: "Обновить"
                color: TarlixTheme.onAccent
                font.pixelSize: 13
                font.weight: Font.DemiBold
            }
            MouseArea {
                id: nowArea
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onClicked: bar.controller.startUpdate()
            }
        }
    }

    // The installation overlay over the whole window, built when an
    // installation starts rather than with the bar.
    Loader {
        id: installOverlay
        objectName: "installOverlayLoader"
        parent: bar.Window.window ? bar.Window.window.contentItem : bar
        anchors.fill: parent
        z: 10000
        active: bar.controller !== null && bar.controller.overlayShown
        focus: active
        source: "UpdateInstallOverlay.qml"
        onLoaded: item.controller = Qt.binding(() => bar.controller)
    }
}
