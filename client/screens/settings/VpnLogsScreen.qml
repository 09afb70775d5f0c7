import QtQuick
import Tarlix

// The engine log viewer: the engine's output lines while the screen is open.
// Embedded in the home shell it sits in the section frame; as a stand-alone
// page it has a title bar with a way back.
Item {
    id: screen
    property HomeController home
    property bool embedded: true

    VpnLogsController {
        id: logs
        objectName: "logsController"
        context: screen.home ? screen.home.context : null
        window: screen.Window.window
    }
    Component.onCompleted: logs.open()
    Component.onDestruction: logs.close()

    Loader {
        anchors.fill: parent
        sourceComponent: screen.embedded ? sectionFrame : standalonePage
    }

    Component {
        id: sectionFrame
        DesktopSectionFrame {
            title: "Журнал VPN"
            subtitle: "Вывод sing-box и системных событий в реальном времени."
            actions: [ EngineLogActions { controller: logs } ]
            EngineLogBody {
                anchors.fill: parent
                anchors.bottomMargin: 8
                controller: logs
            }
        }
    }

    Component {
        id: standalonePage
        Item {
            Item {
                id: titleBar
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.top: parent.top
                height: 56
                BackButton {
                    id: backButton
                    objectName: "logBackButton"
                    anchors.left: parent.left
                    anchors.verticalCenter: parent.verticalCenter
                    onClicked: if (screen.home) screen.home.navigator.back()
                }
                Text {
                    anchors.left: backButton.right
                    anchors.leftMargin: 12
                    anchors.verticalCenter: parent.verticalCenter
                    text: "Журнал VPN"
                    color: TarlixTheme.textPrimary
                    font.pixelSize: 20
                    font.weight: Font.DemiBold
                }
                EngineLogActions {
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    controller: logs
                }
            }
            EngineLogBody {
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.top: titleBar.bottom
                anchors.topMargin: 12
                anchors.bottom: parent.bottom
                controller: logs
            }
        }
    }
}
