import QtQuick
import QtQuick.Controls.Basic
import Zelk
import "../qml/components"

// The run of one card: its name and percentage large, the bar, its figures, the diagram and
// the file being copied, centred above the footer.
Item {
    id: root
    property var run
    property RunFlow flow
    property bool cancelling
    required property string cardName
    required property string status
    required property string stage
    required property string phase
    required property real fraction
    required property real speed
    required property var eta
    required property int fileIndex
    required property int fileCount
    required property string currentFile
    required property int failedCount
    required property string pauseReason

    readonly property bool paused: phase === "paused" && pauseReason !== ""

    Column {
        id: block
        x: 56
        width: root.width - 112
        y: Math.max(0, (footer.y - height) / 2)

        PauseBanner {
            objectName: "pauseBanner"
            visible: reasons.length > 0
            width: parent.width
            reasons: [...(root.paused ? [root.pauseReason] : []), ...(root.run && root.run.silence ? root.run.silence : [])]
        }
        Item {
            width: 1
            height: root.paused || (root.run && root.run.silence && root.run.silence.length > 0) ? 10 : 0
        }
        Item {
            width: parent.width
            height: percentage.height
            Column {
                anchors.bottom: parent.bottom
                anchors.bottomMargin: 14
                spacing: 4
                Eyebrow {
                    objectName: "rollEyebrow"
                    en: "ROLL"
                    zh: Runs.singleStage(root.cancelling, root.phase, root.stage)
                    color: Theme.amber
                }
                // A long roll name shrinks, then is cut in the middle, short of the percentage;
                // the whole name on hover.
                Text {
                    id: nameText
                    objectName: "cardName"
                    width: Math.min(implicitWidth, block.width - percentage.width - 24)
                    text: root.cardName
                    font: Theme.figure(54)
                    fontSizeMode: Text.HorizontalFit
                    minimumPointSize: Math.max(1, Math.round(font.pointSize * 0.6))
                    color: Theme.chalk
                    elide: Text.ElideMiddle
                    maximumLineCount: 1
                    HoverHandler { id: nameHover }
                    ToolTip.text: root.cardName
                    ToolTip.visible: nameHover.hovered && nameText.truncated
                    ToolTip.delay: 600
                }
            }
            BigPercentage {
                id: percentage
                objectName: "cardPercentage"
                anchors.right: parent.right
                fraction: root.fraction
                size: 190
                height: 150
            }
        }
        Item {
            width: 1
            height: 4
        }
        FlowBar {
            objectName: "cardBar"
            width: parent.width
            height: 8
            fraction: root.fraction
            tint: Theme.amber
            moving: root.status === "running" && root.phase === "copying"
        }
        Item {
            width: 1
            height: 22
        }
        Row {
            objectName: "facts"
            spacing: 34
            Fact {
                objectName: "speedFact"
                value: Runs.speedText(root.speed)
                label: "速度"
            }
            Fact {
                objectName: "timeLeftFact"
                value: Runs.timeLeftText(root.eta)
                label: "剩余"
            }
            Fact {
                objectName: "filesFact"
                value: Runs.filesText(root.fileIndex, root.fileCount)
                label: "文件"
            }
            Fact {
                objectName: "failedFact"
                visible: root.failedCount >= 1
                value: String(root.failedCount)
                label: "失败"
                color: Theme.bad
            }
        }
        Item {
            width: 1
            height: 22
        }
        CopyFlow {
            objectName: "copyFlow"
            width: parent.width
            height: implicitHeight
            sources: root.flow ? root.flow.sources : []
            plates: root.flow ? root.flow.plates : null
            disks: root.flow ? root.flow.disks : []
        }
        Item {
            width: 1
            height: 16
        }
        RollingFile {
            objectName: "currentFile"
            width: parent.width
            path: root.currentFile
            size: 12
        }
    }

    RunFooter {
        id: footer
        x: 56
        width: root.width - 112
        anchors.bottom: parent.bottom
        cancelling: root.cancelling
    }
}
