import QtQuick
import QtQuick.Shapes
import Zelk
import "../components"

// The little animation of one onboarding step: 0 a card goes into a reader, 1 one card is
// copied to two drives, 2 the files are checked one by one, anything else a report and
// proxies come out. It rests in its "before" pose and moves once to its "after" pose
// (`go`) 0.15 s after it is built; under reduce motion at once, fading only.
Item {
    id: root
    property int step: 0
    property bool reduceMotion: Look.reduceMotion
    property bool go: false

    Accessible.ignored: true

    function mix(a, b, t) {
        return Qt.rgba(a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, a.a + (b.a - a.a) * t)
    }
    function lerp(a, b, t) {
        return a + (b - a) * t
    }
    // The part of the wire's cubic from its start to `t` (de Casteljau), ending at (x, y).
    function wireUpTo(endY, t) {
        const p1 = [80, 0], p2 = [70, endY], p3 = [150, endY]
        const a = [p1[0] * t, p1[1] * t]
        const b = [lerp(p1[0], p2[0], t), lerp(p1[1], p2[1], t)]
        const c = [lerp(p2[0], p3[0], t), lerp(p2[1], p3[1], t)]
        const d = [lerp(a[0], b[0], t), lerp(a[1], b[1], t)]
        const e = [lerp(b[0], c[0], t), lerp(b[1], c[1], t)]
        return { c1x: a[0], c1y: a[1], c2x: d[0], c2y: d[1], x: lerp(d[0], e[0], t), y: lerp(d[1], e[1], t) }
    }

    Timer {
        id: start
        interval: 150
        onTriggered: root.go = true
    }
    Component.onCompleted: {
        if (reduceMotion)
            go = true
        else
            start.start()
    }

    Loader {
        anchors.fill: parent
        sourceComponent: [insert, twoCopies, verify][root.step] || deliver
    }

    Component {
        id: insert
        Item {
            objectName: "insert"
            readonly property real cx: width / 2
            readonly property real cy: height / 2 - 20

            Step { id: cardIn; go: root.go; still: root.reduceMotion; response: 0.6; fraction: 0.8 }
            Step { id: lightOn; go: root.go; still: root.reduceMotion; delay: 0.6; duration: 0.3 }
            Step { id: nameIn; go: root.go; still: root.reduceMotion; delay: 0.8; duration: 0.4 }

            MiniCard {
                width: 64
                color: Theme.chalk
                x: parent.cx - 32
                y: parent.cy - 40 + root.lerp(-80, 2, cardIn.moved)
                opacity: cardIn.value
            }

            // The reader, over the card so that the card sinks into it.
            Rectangle {
                width: 170
                height: 70
                radius: 12
                color: Theme.raised
                x: parent.cx - 85
                y: parent.cy + 62 - 35

                Rectangle { x: 45; y: -3; width: 80; height: 6; radius: 3; color: Theme.ink }

                Item {
                    objectName: "readerLight"
                    x: 170 - 14 - 7
                    y: 14
                    width: 7
                    height: 7
                    Repeater {
                        model: [[5, 0.12], [3.5, 0.22], [2, 0.38]]
                        Rectangle {
                            required property var modelData
                            x: -modelData[0]
                            y: -modelData[0]
                            width: 7 + 2 * modelData[0]
                            height: width
                            radius: width / 2
                            color: Theme.alpha(Theme.amber, 0.9 * modelData[1] * lightOn.value)
                        }
                    }
                    Rectangle {
                        anchors.fill: parent
                        radius: 3.5
                        color: root.mix(Theme.alpha(Theme.chalk, 0.15), Theme.amber, lightOn.value)
                    }
                }

                Text {
                    objectName: "cardName"
                    x: 16
                    y: 70 - 12 - height
                    text: "A001_SIM"
                    font: Theme.figure(15)
                    color: Theme.chalk
                    opacity: nameIn.value
                }
            }
        }
    }

    Component {
        id: twoCopies
        Item {
            id: copies
            objectName: "twoCopies"
            readonly property real cx: width / 2
            readonly property real cy: height / 2

            Repeater {
                model: 2
                Item {
                    id: lane
                    required property int index
                    readonly property real laneY: index === 0 ? -48 : 48
                    anchors.fill: parent

                    Step { id: wire; objectName: "wire" + lane.index; go: root.go; still: root.reduceMotion
                           delay: 0.2 + 0.15 * lane.index; duration: 0.7; easing: Easing.InOutQuad }
                    Step { id: check; objectName: "driveCheck" + lane.index; go: root.go; still: root.reduceMotion
                           delay: 0.9 + 0.2 * lane.index; response: 0.35; fraction: 0.6 }

                    Shape {
                        id: wireShape
                        x: copies.cx - 55
                        y: copies.cy
                        visible: wire.value > 0.001
                        readonly property var end: root.wireUpTo(lane.laneY, Math.min(1, wire.value))
                        ShapePath {
                            strokeColor: Theme.amber
                            strokeWidth: 2
                            fillColor: "transparent"
                            capStyle: ShapePath.RoundCap
                            strokeStyle: ShapePath.DashLine
                            // In stroke widths: 5 on, 6 off.
                            dashPattern: [2.5, 3]
                            startX: 0
                            startY: 0
                            PathCubic {
                                control1X: wireShape.end.c1x; control1Y: wireShape.end.c1y
                                control2X: wireShape.end.c2x; control2Y: wireShape.end.c2y
                                x: wireShape.end.x; y: wireShape.end.y
                            }
                        }
                    }

                    Rectangle {
                        width: 92
                        height: 50
                        radius: 9
                        color: Theme.raised
                        x: copies.cx + 140 - 46
                        y: copies.cy + lane.laneY - 25
                        Symbol {
                            anchors.centerIn: parent
                            name: "externaldrive.fill"
                            size: 18
                            color: Theme.alpha(Theme.chalk, 0.75)
                        }
                        Item {
                            objectName: "driveBadge" + lane.index
                            width: 17
                            height: 17
                            x: 92 - 17 + 6
                            y: -6
                            scale: root.lerp(0.2, 1, check.moved)
                            opacity: Math.min(1, check.value)
                            Rectangle { anchors.centerIn: parent; width: 15; height: 15; radius: 7.5; color: Theme.surface }
                            Symbol { anchors.centerIn: parent; name: "checkmark.circle.fill"; size: 17; color: Theme.good }
                        }
                    }
                }
            }

            MiniCard {
                width: 54
                color: Theme.chalk
                x: copies.cx - 110 - 27
                y: copies.cy - height / 2
            }
        }
    }

    Component {
        id: verify
        Item {
            objectName: "verify"
            Column {
                anchors.centerIn: parent
                width: 260
                spacing: 13

                Repeater {
                    model: [150, 118, 170, 132]
                    Item {
                        id: hashRow
                        required property int index
                        required property var modelData
                        width: 260
                        height: 14

                        Step { id: tick; objectName: "verifyCheck" + hashRow.index; go: root.go; still: root.reduceMotion
                               delay: 0.3 + 0.32 * hashRow.index; response: 0.3; fraction: 0.6 }
                        Step { id: fill; go: root.go; still: root.reduceMotion; delay: tick.delay; duration: 0.3 }

                        Item {
                            width: 14
                            height: 14
                            scale: root.lerp(0.2, 1, tick.moved)
                            opacity: Math.min(1, tick.value)
                            Symbol { anchors.centerIn: parent; name: "checkmark"; size: 11; color: Theme.good }
                        }
                        Rectangle {
                            x: 26
                            anchors.verticalCenter: parent.verticalCenter
                            width: hashRow.modelData
                            height: 7
                            radius: 3.5
                            color: root.mix(Theme.alpha(Theme.chalk, 0.18), Theme.alpha(Theme.chalk, 0.55), fill.value)
                        }
                        Text {
                            anchors.right: parent.right
                            anchors.verticalCenter: parent.verticalCenter
                            text: "xxh64"
                            font: Theme.mono(9.5)
                            color: Theme.faint
                        }
                    }
                }

                Item {
                    width: 260
                    height: 11
                    Step { id: progress; go: root.go; still: root.reduceMotion; delay: 0.2; duration: 1.4; easing: Easing.InOutQuad }
                    Rectangle { y: 6; width: 260; height: 5; radius: 2.5; color: Theme.alpha(Theme.chalk, 0.1) }
                    Rectangle { y: 6; width: 260 * progress.value; height: 5; radius: 2.5; color: Theme.amber }
                }
            }
        }
    }

    Component {
        id: deliver
        Item {
            id: delivery
            objectName: "deliver"
            readonly property real cx: width / 2
            readonly property real cy: height / 2

            Step { id: reportIn; go: root.go; still: root.reduceMotion; response: 0.65; fraction: 0.8 }
            Step { id: filmIn; go: root.go; still: root.reduceMotion; delay: 0.15; response: 0.65; fraction: 0.8 }

            Rectangle {
                width: 128
                height: 168
                radius: 6
                color: Theme.chalk
                x: delivery.cx + root.lerp(-20, -70, reportIn.moved) - 64
                y: delivery.cy + root.lerp(30, 0, reportIn.moved) - 84
                rotation: -4 * reportIn.moved
                opacity: Math.min(1, reportIn.value)

                Column {
                    x: 16
                    y: 16
                    spacing: 8
                    Text {
                        objectName: "reportHeading"
                        text: "REPORT"
                        font: Theme.figure(13, 1.4)
                        color: Theme.alpha(Theme.cardInk, 0.55)
                    }
                    Repeater {
                        model: [70, 90, 76, 96, 60]
                        Rectangle {
                            required property int index
                            required property var modelData
                            width: modelData
                            height: 5
                            radius: 2.5
                            color: Theme.alpha(Theme.cardInk, index === 0 ? 0.55 : 0.2)
                        }
                    }
                }
            }

            Item {
                width: 120
                height: 190
                clip: true
                x: delivery.cx + root.lerp(40, 80, filmIn.moved) - 60
                y: delivery.cy - 95
                opacity: Math.min(1, filmIn.value)
                FilmStrip {
                    objectName: "filmStrip"
                    anchors.fill: parent
                    running: root.go && !root.reduceMotion
                }
            }
        }
    }

    // One moving part's progress from 0 (before) to 1 (after), started when `go` turns true
    // after `delay` seconds: a spring when `response` is set, else a curve of `duration`.
    // `moved` is what movement follows: under reduce motion (`still`) it jumps.
    component Step: Item {
        id: step
        property bool go
        property bool still
        property real delay: 0
        property real duration: 0.3
        property int easing: Easing.OutQuad
        property real response: 0
        property real fraction: 1
        property real value: 0
        readonly property real moved: still ? (go ? 1 : 0) : value

        onGoChanged: {
            if (!go) {
                springIn.stop()
                curveIn.stop()
                value = 0
            } else if (response > 0) {
                springIn.restart()
            } else {
                curveIn.restart()
            }
        }
        Component.onCompleted: if (go) goChanged()

        SequentialAnimation {
            id: springIn
            PauseAnimation { duration: step.delay * 1000 }
            SpringAnimation {
                target: step; property: "value"; to: 1
                spring: Motion.spring(step.response); damping: Motion.damping(step.response, step.fraction); epsilon: 0.002
            }
        }
        SequentialAnimation {
            id: curveIn
            PauseAnimation { duration: step.delay * 1000 }
            NumberAnimation { target: step; property: "value"; to: 1; duration: step.duration * 1000; easing.type: step.easing }
        }
    }
}
