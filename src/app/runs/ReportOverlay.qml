import QtQuick
import Zelk
import "../qml/components"

// The window while a report is drawn and opened: a sheet of paper rises over the dimmed window
// while its placeholder lines draw themselves; once the job is done a stamp lands on it and the
// caption says it opens. It has no timer or action of its own: the model drives `job`.
Item {
    id: root
    objectName: "reportOverlay"
    property var job
    property bool fed: false
    readonly property bool done: job ? job.done === true : false
    readonly property real grown: fed || Look.reduceMotion ? 1 : 0
    readonly property var bars: Runs.reportBars()

    anchors.fill: parent
    Component.onCompleted: fed = true

    Rectangle {
        anchors.fill: parent
        color: Theme.alpha(Theme.ink, 0.88)
    }
    // Nothing beneath takes clicks while the report is made.
    MouseArea {
        anchors.fill: parent
        hoverEnabled: true
    }

    component Bar: Item {
        id: bar
        property var spec
        property real grown
        property color ink: Theme.alpha(Theme.cardInk, spec.opacity)
        implicitHeight: spec.height
        height: spec.height
        Rectangle {
            objectName: "reportBar"
            height: bar.height
            color: bar.ink
            property real grow: bar.grown
            width: bar.spec.fraction * bar.width * grow
            Behavior on grow {
                enabled: !Look.reduceMotion
                SequentialAnimation {
                    PauseAnimation { duration: Runs.reportBarDelay(bar.spec.index) * 1000 }
                    NumberAnimation { duration: 320; easing.type: Easing.OutQuad }
                }
            }
        }
    }

    Column {
        anchors.centerIn: parent
        spacing: 22

        Item {
            id: paperFrame
            objectName: "reportPaper"
            anchors.horizontalCenter: parent.horizontalCenter
            width: 236
            height: 334
            property real rise: root.grown
            Behavior on rise {
                enabled: !Look.reduceMotion
                NumberAnimation { duration: 450; easing.type: Easing.OutQuad }
            }
            opacity: rise
            transform: Translate { y: 60 * (1 - paperFrame.rise) }

            // Its shadow: black at half strength, blurred 24, 12 below.
            SoftShadow {
                objectName: "reportPaperShadow"
                anchors.fill: parent
                cornerRadius: 3
                blur: 24
                offsetY: 12
                strength: 0.5
            }
            Rectangle {
                id: paper
                anchors.fill: parent
                radius: 3
                color: Theme.chalk
                clip: true

                Rectangle {
                    id: header
                    width: parent.width
                    height: 42
                    color: Theme.cardInk
                    Image {
                        objectName: "reportLogo"
                        visible: Runs.hasImage("slate_logo_white")
                        source: visible ? "qrc:/images/slate_logo_white.png" : ""
                        x: 14
                        anchors.verticalCenter: parent.verticalCenter
                        height: 24
                        fillMode: Image.PreserveAspectFit
                    }
                    Text {
                        anchors.right: parent.right
                        anchors.rightMargin: 14
                        anchors.verticalCenter: parent.verticalCenter
                        text: "OFFLOAD REPORT"
                        font: Theme.figure(11, 1.4)
                        color: Theme.alpha(Theme.chalk, 0.7)
                    }
                }
                Column {
                    x: 14
                    y: header.height + 14
                    width: parent.width - 28
                    spacing: 11
                    Bar {
                        width: parent.width
                        spec: root.bars[0]
                        grown: root.grown
                    }
                    Repeater {
                        model: 8
                        delegate: Row {
                            required property int index
                            readonly property int first: 1 + 3 * index
                            width: parent.width
                            spacing: 8
                            Bar {
                                anchors.verticalCenter: parent.verticalCenter
                                width: 34
                                spec: root.bars[first]
                                grown: root.grown
                            }
                            Column {
                                anchors.verticalCenter: parent.verticalCenter
                                width: parent.width - 42
                                spacing: 5
                                Bar { width: parent.width; spec: root.bars[first + 1]; grown: root.grown }
                                Bar { width: parent.width; spec: root.bars[first + 2]; grown: root.grown }
                            }
                        }
                    }
                }
            }
            Rectangle {
                objectName: "reportStampBacking"
                x: (parent.width - width) / 2 + 34
                y: (parent.height - height) / 2 + 96
                width: stamp.width
                height: stamp.height
                radius: 6
                color: Theme.alpha(Theme.chalk, root.done ? 0.82 : 0)
                Stamp {
                    id: stamp
                    objectName: "reportStamp"
                    en: "DONE"
                    zh: "已生成"
                    color: Theme.good
                    landed: root.done
                    enSize: 34
                }
            }
        }

        Column {
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 5
            Eyebrow {
                objectName: "reportEyebrow"
                anchors.horizontalCenter: parent.horizontalCenter
                en: "REPORT"
                zh: Runs.reportCaption(root.done)
                color: Theme.amber
            }
            Text {
                objectName: "reportTitle"
                anchors.horizontalCenter: parent.horizontalCenter
                text: Runs.reportTitle(root.job && root.job.title ? root.job.title : "")
                font: Theme.text(15, Font.Bold)
                color: Theme.chalk
                maximumLineCount: 1
                elide: Text.ElideRight
            }
            Text {
                objectName: "reportCounts"
                anchors.horizontalCenter: parent.horizontalCenter
                text: Runs.reportCounts(root.job ? root.job.cards || 0 : 0, root.job ? root.job.files || 0 : 0)
                font: Theme.mono(10.5)
                color: Theme.dim
            }
        }
    }
}
