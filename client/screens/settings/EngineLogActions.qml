import QtQuick
import Tarlix

// The log toolbar, in this order: follow, copy, clear.
Row {
    id: actions
    property VpnLogsController controller
    spacing: 8

    LogToolButton {
        objectName: "logFollowButton"
        icon: actions.controller ? actions.controller.followIcon : ""
        tooltip: actions.controller ? actions.controller.followTooltip : ""
        onTapped: if (actions.controller) actions.controller.toggleAutoScroll()
    }
    LogToolButton {
        objectName: "logCopyButton"
        icon: "copy"
        tooltip: "Копировать"
        onTapped: if (actions.controller) actions.controller.copyAll()
    }
    LogToolButton {
        objectName: "logClearButton"
        icon: "trash"
        tooltip: "Очистить"
        onTapped: if (actions.controller) actions.controller.clear()
    }
}
