import QtQuick

// Slides, fades and grows its button into place once it becomes visible.
// The hidden offset is a fraction of the button's own size.
Item {
    id: action
    property bool shown: false
    property real hiddenOffsetX: 0
    property real hiddenOffsetY: 0
    default property alias content: holder.data

    implicitHeight: holder.childrenRect.height
    height: implicitHeight

    Item {
        id: holder
        width: action.width
        height: action.height
        enabled: action.shown
        opacity: action.shown ? 1 : 0
        scale: action.shown ? 1 : 0.965
        transform: Translate {
            x: action.shown ? 0 : action.hiddenOffsetX * action.width
            y: action.shown ? 0 : action.hiddenOffsetY * action.height
            Behavior on x { NumberAnimation { duration: 680; easing.type: Easing.OutCubic } }
            Behavior on y { NumberAnimation { duration: 680; easing.type: Easing.OutCubic } }
        }
        Behavior on opacity { NumberAnimation { duration: 520; easing.type: Easing.OutQuad } }
        Behavior on scale { NumberAnimation { duration: 560; easing.type: Easing.OutCubic } }
    }
}
