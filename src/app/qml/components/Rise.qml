import QtQuick
import Zelk

// Its content hidden (transparent, 18 lower, at 0.985 from the top edge) until `shown`, then
// brought in after `delay` seconds along the reveal curve. Hiding is immediate. Under reduce
// motion it only fades.
Item {
    id: root
    property bool shown: true
    property real delay: 0
    property real progress: 0

    implicitWidth: childrenRect.width
    implicitHeight: childrenRect.height
    opacity: progress
    transform: [
        Scale {
            origin.x: root.width / 2
            origin.y: 0
            xScale: Look.reduceMotion ? 1 : 0.985 + 0.015 * root.progress
            yScale: xScale
        },
        Translate {
            y: Look.reduceMotion ? 0 : 18 * (1 - root.progress)
        }
    ]

    Component.onCompleted: progress = shown ? 1 : 0
    onShownChanged: {
        if (shown) {
            appear.restart()
        } else {
            appear.stop()
            progress = 0
        }
    }

    SequentialAnimation {
        id: appear
        PauseAnimation { duration: root.delay * 1000 }
        NumberAnimation {
            target: root
            property: "progress"
            to: 1
            duration: Motion.revealDuration
            easing.type: Easing.BezierSpline
            easing.bezierCurve: Motion.reveal
        }
    }
}
