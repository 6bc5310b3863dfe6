import QtQuick
import QtQuick.Controls.Basic
import Zelk
import "../qml/components"

// One backup destination on the set-up page: the folder, its drive, the free space (or
// "空间不足") and a bar of what this copy adds to the drive. On hover, a remove button.
Rectangle {
    id: root
    property string url

    // Until the drive's room has been looked at, nothing is said of it.
    readonly property var space: Sources.room[url] || ({ free: 0, total: 0, unknown: true })
    // What this copy still writes here (a resumed copy only what is missing), once looked at;
    // the start's verdict on the drive comes with it.
    readonly property real need: space.need !== undefined ? space.need : Sources.totalSourceBytes
    readonly property bool isShort: !space.unknown
                                    && (space.refusal !== undefined ? space.refusal !== "" : Sources.isShort(need, space.free))
    readonly property bool hasCapacity: space.total >= 1
    readonly property string folderName: {
        const parts = String(url).replace(/\/+$/, "").split("/")
        return parts[parts.length - 1]
    }
    readonly property string volume: Sources.volumeName(url, Sources.volumes.rows)
    readonly property bool answering: Sources.volumeAnswers(url, Sources.volumes.rows) && Sources.layout.answers(space)
    readonly property bool hover: rowHover.hovered

    objectName: "destRow_" + folderName
    implicitHeight: column.implicitHeight + 26
    radius: 10
    color: Theme.surface
    border.width: 1
    border.color: isShort ? Theme.alpha(Theme.bad, 0.6) : Theme.line

    HoverHandler { id: rowHover }
    ToolTip.text: String(url).replace(/^file:\/\//, "")
    ToolTip.visible: hover && !removeButton.hovered && !freeHover.hovered && enabled
    ToolTip.delay: 600

    Column {
        id: column
        x: 13
        y: 13
        width: root.width - 26
        spacing: 10
        Item {
            width: parent.width
            height: 34
            Rectangle {
                id: icon
                width: 34
                height: 34
                radius: 7
                color: Theme.alpha(Theme.chalk, 0.08)
                Symbol { anchors.centerIn: parent; name: "externaldrive.fill"; size: 15; color: Theme.chalk }
            }
            Row {
                anchors.left: icon.right
                anchors.leftMargin: 11
                anchors.verticalCenter: parent.verticalCenter
                spacing: 11
                Text {
                    objectName: "destFolderName"
                    text: root.folderName
                    font: Theme.text(14, Font.Bold)
                    color: Theme.chalk
                }
                Text {
                    objectName: "destVolumeName"
                    visible: root.volume !== ""
                    anchors.verticalCenter: parent.verticalCenter
                    text: root.volume
                    font: Theme.text(11)
                    color: Theme.faint
                }
            }
            Row {
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                spacing: 11
                Text {
                    objectName: "destNotAnswering"
                    visible: !root.answering
                    anchors.verticalCenter: parent.verticalCenter
                    text: Sources.layout.silentTag()
                    font: Theme.mono(10.5)
                    color: Theme.bad
                }
                Text {
                    objectName: "destFree"
                    visible: root.hasCapacity && root.answering
                    anchors.verticalCenter: parent.verticalCenter
                    text: root.isShort ? "空间不足" : Fmt.bytes(root.space.free)
                    font: Theme.mono(10.5)
                    color: root.isShort ? Theme.bad : Theme.dim
                    HoverHandler { id: freeHover }
                    ToolTip.text: root.isShort && root.space.refusal ? root.space.refusal
                                  : "可用 " + Fmt.bytes(root.space.free) + "，本次写入 " + Fmt.bytes(root.need)
                    ToolTip.visible: freeHover.hovered
                    ToolTip.delay: 600
                }
                AbstractButton {
                    id: removeButton
                    objectName: "removeDestinationButton"
                    visible: root.hover
                    anchors.verticalCenter: parent.verticalCenter
                    width: 16
                    height: 16
                    hoverEnabled: true
                    background: null
                    contentItem: Symbol { name: "xmark"; size: 10; color: Theme.dim }
                    onClicked: Sources.removeDestination(root.url)
                    ToolTip.text: "移除"
                    ToolTip.visible: hovered
                    ToolTip.delay: 600
                }
            }
        }
        Item {
            id: bar
            objectName: "capacityBar"
            visible: root.hasCapacity
            readonly property var shape: Sources.capacityBar(root.space.total, root.space.free, root.need, width)
            width: parent.width
            height: 5
            Rectangle { anchors.fill: parent; radius: 2.5; color: Theme.alpha(Theme.chalk, 0.1) }
            Rectangle {
                width: (bar.shape.used || 0) * bar.width
                height: 5
                radius: 2.5
                color: Theme.alpha(Theme.chalk, 0.42)
            }
            // This copy's share, cut to the bar's capsule: a segment that reaches the end of
            // the bar ends round there. The cut is a window of the segment's extent onto a
            // capsule as long as the bar.
            Item {
                objectName: "capacitySegment"
                property alias color: capsule.color
                x: bar.shape.segmentX || 0
                width: Math.min(bar.shape.segmentWidth || 0, bar.width - x)
                height: 5
                clip: true
                Rectangle {
                    id: capsule
                    x: -parent.x
                    width: bar.width
                    height: 5
                    radius: 2.5
                    color: root.isShort ? Theme.bad : Theme.amber
                }
            }
        }
    }
}
