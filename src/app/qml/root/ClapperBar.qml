import QtQuick
import Zelk
import "../components"

// The clapper bar under the header. Until the app is entered it is hidden and tilted -3.2°
// about its leading edge; entering swings it level and fades it in on one spring (0.34 s,
// damping 0.5) that starts 0.12 s late, so it lands with a small bounce. Under reduce
// motion it stays level and only fades, on an ease-out of 0.3 s.
ClapperStripes {
    id: bar
    property bool entered

    // 0 before the entrance, 1 after; the spring may overshoot it a little. It follows
    // `entered` 0.12 s late (on the animation clock, so the pause and the spring stay one motion).
    property real goal: entered ? 1 : 0
    property real sprung: goal
    Behavior on sprung {
        enabled: !Look.reduceMotion
        SpringAnimation { spring: Motion.spring(0.34); damping: Motion.damping(0.34, 0.5); epsilon: 0.002 }
    }
    Component.onCompleted: goal = entered ? 1 : 0
    onEnteredChanged: {
        if (Look.reduceMotion) {
            goal = entered ? 1 : 0
            return
        }
        late.restart()
    }
    SequentialAnimation {
        id: late
        PauseAnimation { duration: 120 }
        ScriptAction { script: bar.goal = bar.entered ? 1 : 0 }
    }
    property real eased: entered ? 1 : 0
    Behavior on eased {
        enabled: Look.reduceMotion
        NumberAnimation { duration: 300; easing.type: Easing.OutCubic }
    }
    readonly property real swing: Look.reduceMotion ? eased : sprung
    readonly property real tilt: Look.reduceMotion ? 0 : -3.2 * (1 - swing)

    height: 9
    opacity: Math.max(0, Math.min(1, swing))
    transform: Rotation {
        origin.x: 0
        origin.y: bar.height / 2
        angle: bar.tilt
    }
}
