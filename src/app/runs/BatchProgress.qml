import QtQuick
import QtQuick.Controls.Basic
import Zelk
import "../qml/components"

// The run of several cards (or none): the whole run's figures and diagram above a lazily built
// list of card rows, which rise in one block after another.
Item {
    id: root
    property var run
    property RunFlow flow
    property bool shown: true
    readonly property bool cancelling: run ? run.cancelling : false

    ListView {
        id: list
        objectName: "cardList"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.bottom: footerRise.top
        anchors.leftMargin: 56
        anchors.rightMargin: 56
        anchors.bottomMargin: 10
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
        model: root.run ? root.run.cards : null
        readonly property real blockWidth: Math.min(1100, width)
        readonly property real blockX: (width - blockWidth) / 2

        header: Item {
            width: list.width
            height: 64 + headerColumn.height + 16
            Column {
                id: headerColumn
                x: list.blockX
                y: 64
                width: list.blockWidth
                spacing: 16

                Rise {
                    shown: root.shown
                    delay: 0
                    width: parent.width
                    height: headerBlock.height
                    Column {
                        id: headerBlock
                        width: parent.width
                        spacing: 10
                        Item {
                            width: parent.width
                            height: batchPercentage.height
                            Eyebrow {
                                objectName: "rollsEyebrow"
                                anchors.bottom: parent.bottom
                                anchors.bottomMargin: 12
                                en: (root.flow ? root.flow.cardCount : 0) + " ROLLS"
                                zh: Runs.parallelismText(root.run ? root.run.parallelism : 1, root.cancelling)
                                color: Theme.amber
                            }
                            BigPercentage {
                                id: batchPercentage
                                objectName: "runPercentage"
                                anchors.right: parent.right
                                fraction: root.run ? root.run.fraction : 0
                                size: 156
                                height: 118
                            }
                        }
                        FlowBar {
                            objectName: "runBar"
                            width: parent.width
                            height: 8
                            fraction: root.run ? root.run.fraction : 0
                            tint: Theme.amber
                            moving: root.flow ? root.flow.copying : false
                        }
                        PauseBanner {
                            objectName: "pauseBanner"
                            visible: reasons.length > 0
                            width: parent.width
                            reasons: [...(root.flow ? root.flow.pauseReasons : []), ...(root.run && root.run.silence ? root.run.silence : [])]
                        }
                        Row {
                            spacing: 34
                            Fact {
                                objectName: "totalSpeedFact"
                                value: Runs.speedText(root.run ? root.run.speed : 0)
                                label: "总速度"
                            }
                            Fact {
                                objectName: "totalTimeLeftFact"
                                value: Runs.timeLeftText(root.run ? root.run.eta : undefined)
                                label: "整体剩余"
                            }
                        }
                    }
                }
                Rise {
                    shown: root.shown
                    delay: 0.06
                    width: parent.width
                    height: diagram.height + 8
                    CopyFlow {
                        id: diagram
                        objectName: "copyFlow"
                        y: 4
                        width: parent.width
                        height: implicitHeight
                        sources: root.flow ? root.flow.sources : []
                        plates: root.flow ? root.flow.plates : null
                        disks: root.flow ? root.flow.disks : []
                    }
                }
            }
        }

        delegate: Rise {
            id: entry
            objectName: "cardRow"
            required property int index
            required property string cardName
            required property string status
            required property string stage
            required property string phase
            required property real fraction
            required property real speed
            required property var eta
            required property string currentFile
            readonly property bool first: index === 0
            readonly property bool last: index === list.count - 1

            shown: root.shown
            delay: 0.12
            x: list.blockX
            width: list.blockWidth
            height: cardRow.implicitHeight + (last ? 0 : 1)

            // The rows lie on one rounded surface: the first rounds its top, the last its bottom.
            Rectangle {
                width: parent.width
                height: parent.height
                color: Theme.surface
                radius: entry.first || entry.last ? 10 : 0
            }
            Rectangle {
                visible: entry.first !== entry.last
                width: parent.width
                height: parent.height / 2
                y: entry.first ? parent.height / 2 : 0
                color: Theme.surface
            }
            CardProgressRow {
                id: cardRow
                x: 14
                width: parent.width - 28
                cancelling: root.cancelling
                cardName: entry.cardName
                status: entry.status
                stage: entry.stage
                phase: entry.phase
                fraction: entry.fraction
                speed: entry.speed
                eta: entry.eta
                currentFile: entry.currentFile
            }
            Rectangle {
                visible: !entry.last
                anchors.bottom: parent.bottom
                x: 14
                width: parent.width - 28
                height: 1
                color: Theme.line
            }
        }
        footer: Item {
            width: list.width
            height: 14
        }
    }

    Rise {
        id: footerRise
        shown: root.shown
        delay: 0.16
        anchors.bottom: parent.bottom
        x: 56
        width: parent.width - 112
        height: footer.implicitHeight
        RunFooter {
            id: footer
            width: parent.width
            cancelling: root.cancelling
        }
    }
}
