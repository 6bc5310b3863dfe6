import QtQuick
import Zelk
import "../components"

// The launch animation over the whole window: a clapperboard claps on a dark ground, the brand
// mark slides its words in, then flies to `target` (its slot, a rect in this item's space) and
// keeps drawing itself there once `phase` is done. The root view sets `phase` in order.
Item {
    id: root
    property int phase: IntroPhase.Dark
    property var target: undefined

    readonly property real big: 2.7
    readonly property real stickW: 348
    readonly property real stickH: 26
    readonly property real gap: 30

    readonly property bool flown: phase === IntroPhase.Fly || phase === IntroPhase.Done
    readonly property bool hasTarget: target !== undefined && target !== null
    readonly property rect landing: hasTarget ? target : Qt.rect(78, 12, 140, 34)
    readonly property real landingScale: landing.height / 34
    readonly property real clapperH: 2 * stickH + 3
    readonly property real groupTop: (height - (34 * big + clapperH + gap)) / 2
    readonly property real markCentreY: groupTop + clapperH + gap + 17 * big

    Accessible.ignored: true

    // Swallows clicks until the mark has left the middle.
    MouseArea {
        objectName: "introBlocker"
        anchors.fill: parent
        enabled: !root.flown
        acceptedButtons: Qt.AllButtons
        hoverEnabled: enabled
        onWheel: wheel => wheel.accepted = true
    }

    Rectangle {
        id: backdrop
        objectName: "introBackdrop"
        anchors.fill: parent
        color: Theme.ink
    }

    Item {
        id: clapper
        objectName: "introClapper"
        property real shift: 0
        width: root.stickW
        height: root.clapperH
        x: (root.width - width) / 2
        y: root.groupTop + shift

        ClapperStick { y: root.stickH + 3 }
        ClapperStick {
            id: upper
            objectName: "introUpperStick"
            property real angle: -21
            transform: Rotation { origin.x: 0.03 * root.stickW; origin.y: root.stickH; angle: upper.angle }
        }
        Rectangle {
            x: 6
            y: root.stickH - 3
            width: 9
            height: 9
            radius: 4.5
            color: Theme.amber
        }
    }

    // The mark while it is big or flying, scaled about its centre.
    BrandMark {
        id: flying
        objectName: "introFlyingMark"
        property real cx: root.width / 2
        property real cy: root.markCentreY
        property real zoom: 1
        markScale: root.big
        x: cx - width / 2
        y: cy - height / 2
        scale: zoom
    }

    // The mark at rest in its slot.
    BrandMark {
        id: resting
        objectName: "introMark"
        visible: root.phase === IntroPhase.Done
        markScale: root.landingScale
        x: root.landing.x + (root.landing.width - width) / 2
        y: root.landing.y + (root.landing.height - height) / 2
    }

    state: ["dark", "mark", "clap", "fly", "done"][Math.max(0, Math.min(4, phase))]
    states: [
        State {
            name: "dark"
            PropertyChanges { target: backdrop; opacity: 1 }
            PropertyChanges { target: clapper; opacity: 0; shift: 10 }
            PropertyChanges { target: upper; angle: -21 }
            PropertyChanges { target: flying; opacity: 0; zoom: 0.8; word: 0 }
        },
        State {
            name: "mark"
            PropertyChanges { target: backdrop; opacity: 1 }
            PropertyChanges { target: clapper; opacity: 1; shift: 0 }
            PropertyChanges { target: upper; angle: -21 }
            PropertyChanges { target: flying; opacity: 1; zoom: 1; word: 0 }
        },
        State {
            name: "clap"
            PropertyChanges { target: backdrop; opacity: 1 }
            PropertyChanges { target: clapper; opacity: 1; shift: 0 }
            PropertyChanges { target: upper; angle: 0 }
            PropertyChanges { target: flying; opacity: 1; zoom: 1; word: 1 }
        },
        State {
            name: "fly"
            PropertyChanges { target: backdrop; opacity: 0 }
            PropertyChanges { target: clapper; opacity: 0; shift: -26 }
            PropertyChanges { target: upper; angle: 0 }
            PropertyChanges {
                target: flying
                opacity: 1
                word: 1
                zoom: root.landingScale / root.big
                cx: root.landing.x + root.landing.width / 2
                cy: root.landing.y + root.landing.height / 2
            }
        },
        State {
            name: "done"
            PropertyChanges { target: backdrop; opacity: 0 }
            PropertyChanges { target: clapper; opacity: 0; shift: -26 }
            PropertyChanges { target: upper; angle: 0 }
            PropertyChanges { target: flying; visible: false }
        }
    ]

    transitions: [
        // Under reduce motion only opacity changes over time; everything else jumps.
        Transition {
            enabled: Look.reduceMotion
            NumberAnimation { targets: [backdrop, clapper, flying]; property: "opacity"; duration: 300; easing.type: Easing.OutQuad }
        },
        Transition {
            to: "fly"
            ParallelAnimation {
                NumberAnimation {
                    target: backdrop; property: "opacity"; duration: 600
                    easing.type: Easing.BezierSpline; easing.bezierCurve: [0.5, 0, 0.2, 1, 1, 1]
                }
                NumberAnimation { target: clapper; properties: "opacity,shift"; duration: 220; easing.type: Easing.InQuad }
                NumberAnimation {
                    target: flying; properties: "cx,cy,zoom"; duration: Motion.flyDuration
                    easing.type: Easing.BezierSpline; easing.bezierCurve: Motion.fly
                }
            }
        },
        Transition {
            to: "done"
            ParallelAnimation {
                NumberAnimation {
                    target: backdrop; property: "opacity"; duration: 600
                    easing.type: Easing.BezierSpline; easing.bezierCurve: [0.5, 0, 0.2, 1, 1, 1]
                }
                NumberAnimation { target: clapper; properties: "opacity,shift"; duration: 220; easing.type: Easing.InQuad }
            }
        },
        Transition {
            ParallelAnimation {
                NumberAnimation {
                    target: backdrop; property: "opacity"; duration: 600
                    easing.type: Easing.BezierSpline; easing.bezierCurve: [0.5, 0, 0.2, 1, 1, 1]
                }
                SpringAnimation { target: clapper; properties: "opacity,shift"; spring: Motion.spring(0.5); damping: Motion.damping(0.5, 0.8); epsilon: 0.005 }
                // Snaps shut: slow to leave, fast at the end.
                NumberAnimation {
                    target: upper; property: "angle"; duration: 150
                    easing.type: Easing.BezierSpline; easing.bezierCurve: [0.7, 0, 1, 0.45, 1, 1]
                }
                SequentialAnimation {
                    PauseAnimation { duration: 60 }
                    SpringAnimation { target: flying; property: "word"; spring: Motion.spring(0.5); damping: Motion.damping(0.5, 0.66); epsilon: 0.002 }
                }
                SpringAnimation { target: flying; properties: "cx,cy,zoom,opacity"; spring: Motion.spring(0.55); damping: Motion.damping(0.55, 0.74); epsilon: 0.002 }
            }
        }
    ]

    component ClapperStick: ClapperStripesItem {
        width: root.stickW
        height: root.stickH
        radius: 4
        ground: Theme.ink
        stripe: Theme.chalk
        Rectangle {
            anchors.fill: parent
            radius: 4
            color: "transparent"
            border.width: 1
            border.color: Theme.alpha(Theme.chalk, 0.25)
        }
    }
}
