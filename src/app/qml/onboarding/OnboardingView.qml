import QtQuick
import Zelk
import "../components"

// The first-run guide over the whole window: four steps, each with its little scene, a title
// and a line. Finishing or skipping records `onboardingDone`, fades the card out over 0.22 s
// and then emits done() once; the host removes the overlay then.
Item {
    id: root
    property int step: 0
    property bool shown: false
    property bool closing: false
    readonly property var steps: [
        { title: "插卡", line: "插上的卡会出现在首页" },
        { title: "拷两份", line: "选两块硬盘，一次拷两份" },
        { title: "自动校验", line: "每个文件都核对哈希" },
        { title: "报告和代理", line: "拷完导出报告、生成代理" }
    ]
    readonly property bool last: step === steps.length - 1
    // 0 hidden, 1 shown: the card's opacity, and its scale from 0.94.
    property real presence: 0

    signal done()

    Accessible.role: Accessible.Grouping
    Accessible.name: "新手引导"

    function next() {
        if (closing)
            return
        if (step < steps.length - 1)
            step += 1
        else
            close()
    }

    // Runs once: a second Escape or Return during the fade finds it closing already.
    function close() {
        if (closing)
            return
        closing = true
        App.onboarding.markDone()
        shown = false
        comeIn.stop()
        goOut.start()
    }

    Component.onCompleted: {
        shown = true
        comeIn.start()
    }

    NumberAnimation {
        id: comeIn
        target: root; property: "presence"; to: 1
        duration: Motion.revealDuration; easing.type: Easing.BezierSpline; easing.bezierCurve: Motion.reveal
    }
    // done() follows the end of the fade itself, never a timer that could run ahead of it.
    NumberAnimation {
        id: goOut
        target: root; property: "presence"; to: 0; duration: 220; easing.type: Easing.OutQuad
        onFinished: root.done()
    }

    Shortcut {
        sequence: "Esc"
        onActivated: root.close()
    }
    Shortcut {
        sequences: ["Return", "Enter"]
        onActivated: root.next()
    }

    // The dimmed window: clicks and wheel turns around the card end here.
    Rectangle {
        objectName: "onboardingBackdrop"
        anchors.fill: parent
        color: Theme.alpha(Theme.ink, 0.86)
        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.AllButtons
            hoverEnabled: true
            onWheel: wheel => wheel.accepted = true
        }
    }

    Item {
        id: card
        objectName: "onboardingCard"
        width: 480
        height: column.implicitHeight
        anchors.centerIn: parent
        opacity: root.presence
        scale: Look.reduceMotion ? 1 : 0.94 + 0.06 * root.presence

        // A soft shadow, 30 wide and 14 down, drawn as widening rims so that every renderer has it.
        Repeater {
            model: 10
            Rectangle {
                required property int index
                readonly property real spread: 3 * (index + 1)
                x: -spread
                y: 14 - spread
                width: card.width + 2 * spread
                height: card.height + 2 * spread
                radius: 16 + spread
                color: Qt.rgba(0, 0, 0, 0.05 * (1 - index / 10))
            }
        }

        Rectangle {
            anchors.fill: parent
            radius: 16
            color: Theme.surface
            border.width: 1
            border.color: Theme.line
        }

        Column {
            id: column
            width: parent.width
            leftPadding: 40
            rightPadding: 40
            topPadding: 26
            bottomPadding: 32
            readonly property real inner: width - leftPadding - rightPadding

            Item {
                width: column.inner
                height: Math.max(counter.implicitHeight, skip.implicitHeight)
                Text {
                    id: counter
                    objectName: "onboardingCounter"
                    anchors.verticalCenter: parent.verticalCenter
                    text: String(root.step + 1).padStart(2, "0") + " / " + String(root.steps.length).padStart(2, "0")
                    font: Theme.figure(15, 1.6)
                    color: Theme.amber
                }
                Text {
                    id: skip
                    objectName: "onboardingSkip"
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    text: "跳过"
                    font: Theme.text(12.5, Font.DemiBold)
                    color: Theme.dim
                    Accessible.role: Accessible.Button
                    Accessible.name: text
                    Accessible.onPressAction: root.close()
                    MouseArea {
                        anchors.fill: parent
                        anchors.margins: -6
                        cursorShape: Qt.PointingHandCursor
                        onClicked: root.close()
                    }
                }
            }

            // The scene of the step; a new one slides in from the right as the old leaves left,
            // on the step's spring (0.45 s, damping 0.86); under reduce motion they only fade,
            // on an ease-out of 0.2 s.
            Item {
                id: stage
                objectName: "onboardingStage"
                width: column.inner
                height: 220 + 18
                property Item current: null

                function show(step) {
                    const old = current
                    current = sceneMaker.createObject(stage, { step: step, y: 18, place: old ? 1 : 0 })
                    if (old) {
                        current.moveTo(0)
                        old.leave()
                    }
                }
                Component.onCompleted: show(root.step)
                Connections {
                    target: root
                    function onStepChanged() { stage.show(root.step) }
                }

                Component {
                    id: sceneMaker
                    OnboardingScene {
                        id: scene
                        objectName: "onboardingScene"
                        width: stage.width
                        height: 220
                        // 1 waiting on the right, 0 in place, -1 gone to the left.
                        property real place: 0
                        property bool leaving: false
                        x: Look.reduceMotion ? 0 : 30 * place
                        opacity: Math.max(0, Math.min(1, 1 - Math.abs(place)))

                        function moveTo(to) {
                            if (Look.reduceMotion) {
                                eased.to = to
                                eased.restart()
                            } else {
                                sprung.to = to
                                sprung.restart()
                            }
                        }
                        function leave() {
                            objectName = ""
                            sprung.stop()
                            eased.stop()
                            leaving = true
                            moveTo(-1)
                        }
                        SpringAnimation {
                            id: sprung
                            target: scene; property: "place"
                            spring: Motion.spring(0.45); damping: Motion.damping(0.45, 0.86); epsilon: 0.002
                            onFinished: if (scene.leaving) scene.destroy()
                        }
                        NumberAnimation {
                            id: eased
                            target: scene; property: "place"; duration: 200; easing.type: Easing.OutCubic
                            onFinished: if (scene.leaving) scene.destroy()
                        }
                    }
                }
            }

            Column {
                id: texts
                objectName: "onboardingTexts"
                width: column.inner
                topPadding: 22
                spacing: 8
                Text {
                    objectName: "onboardingTitle"
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: root.steps[root.step].title
                    font: Theme.text(26, Font.Bold)
                    color: Theme.chalk
                }
                Text {
                    objectName: "onboardingLine"
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: root.steps[root.step].line
                    font: Theme.text(13)
                    color: Theme.dim
                }
                // Each step's words fade in anew, on the step's spring or ease-out.
                Connections {
                    target: root
                    function onStepChanged() {
                        texts.opacity = 0
                        if (Look.reduceMotion)
                            textsEased.restart()
                        else
                            textsSprung.restart()
                    }
                }
                SpringAnimation {
                    id: textsSprung
                    target: texts; property: "opacity"; to: 1
                    spring: Motion.spring(0.45); damping: Motion.damping(0.45, 0.86); epsilon: 0.002
                }
                NumberAnimation { id: textsEased; target: texts; property: "opacity"; to: 1; duration: 200; easing.type: Easing.OutCubic }
            }

            Item {
                width: column.inner
                height: 26 + 6
                Row {
                    anchors.bottom: parent.bottom
                    anchors.horizontalCenter: parent.horizontalCenter
                    spacing: 6
                    Repeater {
                        model: root.steps.length
                        Rectangle {
                            required property int index
                            objectName: "onboardingDot" + index
                            // 1 for the current step's long dot, on the step's spring or ease-out.
                            property real sprung: index === root.step ? 1 : 0
                            Behavior on sprung {
                                enabled: !Look.reduceMotion
                                SpringAnimation { spring: Motion.spring(0.45); damping: Motion.damping(0.45, 0.86); epsilon: 0.002 }
                            }
                            property real eased: index === root.step ? 1 : 0
                            Behavior on eased {
                                enabled: Look.reduceMotion
                                NumberAnimation { duration: 200; easing.type: Easing.OutCubic }
                            }
                            width: 6 + 16 * (Look.reduceMotion ? eased : sprung)
                            height: 6
                            radius: 3
                            color: index === root.step ? Theme.amber : Theme.alpha(Theme.chalk, 0.18)
                        }
                    }
                }
            }

            Item {
                width: column.inner
                height: 26 + next.height
                PrimaryButton {
                    id: next
                    objectName: "onboardingNext"
                    anchors.bottom: parent.bottom
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: root.last ? "开始用" : "下一步"
                    onClicked: root.next()
                }
            }
        }
    }
}
