import QtQuick
import Zelk
import "../qml/components"

// Cards on the left, backup drives on the right, a lane from every card to every drive with
// dashes that follow the write rate. `sources`, `plates` and `disks` come from RunFlow. The
// dashes are redrawn at most 30 times a second while motion is on; otherwise they stand still.
Item {
    id: root
    property var sources: []
    // The sources as a list model keyed by card id, so that one arriving or leaving animates
    // alone.
    property QtObject plates: null
    property var disks: []
    readonly property real rowH: 56
    readonly property real fullHeight: rowH * Math.max(1, sources.length, disks.length)

    implicitHeight: fullHeight
    Accessible.ignored: true
    Behavior on implicitHeight {
        enabled: !Look.reduceMotion
        NumberAnimation {
            duration: Motion.revealDuration
            easing.type: Easing.BezierSpline
            easing.bezierCurve: Motion.reveal
        }
    }

    ListView {
        id: sourceColumn
        objectName: "flowSources"
        width: 190
        height: count * root.rowH
        anchors.verticalCenter: parent.verticalCenter
        interactive: false
        model: root.plates
        add: Transition {
            enabled: !Look.reduceMotion
            NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 300 }
            NumberAnimation { property: "x"; from: -12; to: 0; duration: 300 }
        }
        remove: Transition {
            enabled: !Look.reduceMotion
            NumberAnimation { property: "opacity"; to: 0; duration: 300 }
            NumberAnimation { property: "x"; to: -12; duration: 300 }
        }
        delegate: Item {
            id: plate
            objectName: "sourcePlate"
            required property string name
            required property string state
            required property real fraction
            readonly property string statusText: Runs.sourceStatus(state, fraction)
            width: 190
            height: root.rowH

            FlowPlateItem {
                id: ground
                objectName: "sourcePlateGround"
                width: parent.width
                height: 44
                anchors.verticalCenter: parent.verticalCenter
                fillColor: Theme.raised
                strokeColor: Theme.line
                lineColor: Theme.amber
                fraction: plate.fraction
                Behavior on fraction {
                    NumberAnimation { duration: 200 }
                }
            }
            // The two lines sit whole above the plate's 2-pt progress line: each line is as
            // high as its glyphs need, not the faces' full lines, which the plate can't hold.
            Column {
                x: 12
                width: parent.width - 24
                anchors.bottom: ground.bottom
                anchors.bottomMargin: 2
                spacing: 2
                Text {
                    objectName: "sourceName"
                    width: parent.width
                    height: 20
                    text: plate.name
                    font: Theme.figure(21)
                    color: Theme.chalk
                    elide: Text.ElideMiddle
                    maximumLineCount: 1
                }
                Text {
                    id: status
                    objectName: "sourceStatus"
                    height: 18
                    text: plate.statusText
                    font: Theme.text(10.5, Font.Medium)
                    color: plate.state === "paused" ? Theme.amber : Theme.dim
                    readonly property bool breathing: plate.state === "scanning" && !Look.reduceMotion
                    onBreathingChanged: if (!breathing) opacity = 1
                    SequentialAnimation on opacity {
                        running: status.breathing
                        loops: Animation.Infinite
                        NumberAnimation { to: 0.4; duration: 700; easing.type: Easing.InOutQuad }
                        NumberAnimation { to: 1; duration: 700; easing.type: Easing.InOutQuad }
                    }
                }
            }
        }
    }

    CopyFlowLanesItem {
        id: lanes
        objectName: "flowLanes"
        x: sourceColumn.width
        width: Math.max(80, root.width - 190 - 310)
        height: root.height
        sources: root.sources
        disks: root.disks
        amber: Theme.amber
        chalk: Theme.chalk
    }
    FrameAnimation {
        running: !Look.reduceMotion && root.visible
        property real last: 0
        onTriggered: {
            const now = Date.now() / 1000
            if (now - last >= 1 / 30 - 0.001) {
                last = now
                lanes.frame()
            }
        }
    }

    Column {
        objectName: "flowDisks"
        x: lanes.x + lanes.width
        width: 310
        anchors.verticalCenter: parent.verticalCenter
        Repeater {
            model: root.disks.length
            delegate: Item {
                id: disk
                objectName: "diskPlate"
                required property int index
                readonly property var value: root.disks[index]
                readonly property bool busy: value.bytesPerSecond > 0
                readonly property bool limiting: value.limiting
                readonly property bool full: value.full === true
                width: 310
                height: root.rowH

                Rectangle {
                    id: diskGround
                    width: parent.width
                    height: 44
                    anchors.verticalCenter: parent.verticalCenter
                    radius: 8
                    color: Theme.surface
                    border.color: Theme.line
                    border.width: 1
                }
                Symbol {
                    id: driveIcon
                    x: 12
                    anchors.verticalCenter: diskGround.verticalCenter
                    name: "externaldrive.fill"
                    size: 14
                    color: disk.busy ? Theme.amber : Theme.faint
                }
                Column {
                    x: driveIcon.x + driveIcon.width + 10
                    width: rate.x - 8 - x
                    anchors.verticalCenter: diskGround.verticalCenter
                    spacing: 1
                    Text {
                        width: parent.width
                        text: disk.value.name
                        font: Theme.text(12.5, Font.DemiBold)
                        color: Theme.chalk
                        elide: Text.ElideMiddle
                        maximumLineCount: 1
                    }
                    Text {
                        objectName: "limitingNote"
                        visible: disk.limiting
                        text: "最慢，整体速度受它限制"
                        font: Theme.text(10.5)
                        color: Theme.amber
                    }
                    Text {
                        objectName: "fullNote"
                        visible: disk.full
                        text: "已满，写不进剩下的文件"
                        font: Theme.text(10.5)
                        color: Theme.bad
                    }
                }
                Text {
                    id: rate
                    objectName: "diskRate"
                    anchors.right: parent.right
                    anchors.rightMargin: 12
                    anchors.verticalCenter: diskGround.verticalCenter
                    text: Runs.diskRate(disk.value.bytesPerSecond)
                    font: Theme.mono(11.5)
                    color: disk.busy ? Theme.chalk : Theme.dim
                }
            }
        }
    }
}
