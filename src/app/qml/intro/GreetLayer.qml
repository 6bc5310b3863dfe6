import QtQuick
import Zelk
import "../components"

// The greeting over the whole window: typed 1.3× large in the middle, then landed on `target`
// (the greeting title's rect in this item's space). Draws nothing before or after, nor
// without a target; takes no clicks.
Item {
    id: root
    property string text
    property int phase: GreetPhase.Pending
    property var target: undefined

    readonly property bool hasTarget: target !== undefined && target !== null
    readonly property bool drawn: hasTarget && (phase === GreetPhase.Typing || phase === GreetPhase.Landing)
    readonly property bool landed: phase === GreetPhase.Landing

    Accessible.ignored: true

    Loader {
        id: holder
        objectName: "greetHolder"
        active: root.drawn
        property real cx: root.landed ? root.target.x + root.target.width / 2 : root.width / 2
        property real cy: root.landed ? root.target.y + root.target.height / 2 : root.height / 2
        property real zoom: root.landed ? 1 : 1.3

        x: cx - width / 2
        y: cy - height / 2
        scale: Look.reduceMotion ? 1 : zoom

        Behavior on cx { enabled: !Look.reduceMotion && holder.active; NumberAnimation { duration: Motion.flyDuration; easing.type: Easing.BezierSpline; easing.bezierCurve: Motion.fly } }
        Behavior on cy { enabled: !Look.reduceMotion && holder.active; NumberAnimation { duration: Motion.flyDuration; easing.type: Easing.BezierSpline; easing.bezierCurve: Motion.fly } }
        Behavior on zoom { enabled: !Look.reduceMotion && holder.active; NumberAnimation { duration: Motion.flyDuration; easing.type: Easing.BezierSpline; easing.bezierCurve: Motion.fly } }

        sourceComponent: TypeOn {
            objectName: "greetText"
            text: root.text
            shown: true
            size: 32
        }
    }
}
