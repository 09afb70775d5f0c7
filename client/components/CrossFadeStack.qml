import QtQuick

// One page at a time, filling the stack; a new page replaces the current one
// either at once or cross-faded (the new page fades in above the old one,
// which fades out and is then destroyed). A plain Qt Quick stand-in for a
// StackView that only ever replaces, so that showing the first screen loads
// no Qt Quick Controls.
Item {
    id: stack

    // The page on show (the entering one while a cross-fade runs).
    readonly property Item currentItem: current ? current.item : null
    readonly property int depth: current ? 1 : 0
    property int fadeDuration: 260

    property Loader current: null

    // Shows the document at `url` with `properties` set on it; `animated`
    // cross-fades from the page on show.
    function replace(url, properties, animated) {
        const leaving = stack.current
        const entering = slot.createObject(stack)
        entering.setSource(url, properties)
        stack.current = entering
        if (!leaving)
            return
        if (animated) {
            entering.fade(0, 1)
            leaving.fade(leaving.opacity, 0)
        } else {
            leaving.destroy()
        }
    }

    Component {
        id: slot
        Loader {
            id: page
            anchors.fill: parent
            function fade(from, to) {
                fading.from = from
                fading.to = to
                fading.restart()
            }
            NumberAnimation {
                id: fading
                target: page
                property: "opacity"
                duration: stack.fadeDuration
                onFinished: if (page.opacity === 0) page.destroy()
            }
        }
    }
}
