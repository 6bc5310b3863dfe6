import QtQuick
import QtQuick.Controls.Basic
import Zelk
import "../qml/components"

// Tells that this card was copied and verified before, and when: filled on a card tile
// (`onCard`), outlined on the page.
Rectangle {
    id: root
    objectName: "duplicateCardNote"
    property var record
    property bool onCard: true
    readonly property date end: record && record.end ? record.end : new Date(NaN)
    // The badge keeps its ideal size, date and all: what stands beside it makes the room.
    implicitWidth: line.implicitWidth + 14
    width: implicitWidth
    height: implicitHeight
    implicitHeight: onCard ? 20 : 22
    radius: height / 2
    color: onCard ? Theme.cardInk : "transparent"
    border.width: onCard ? 0 : 1
    border.color: Theme.amber

    Row {
        id: line
        x: 7
        anchors.verticalCenter: parent.verticalCenter
        Text {
            id: mark
            anchors.baseline: date.baseline
            text: "已拷过 · "
            font: Theme.text(11, Font.Medium)
            color: Theme.amber
        }
        Text {
            id: date
            objectName: "duplicateDate"
            text: History.badgeDate(root.end)
            font: Theme.figure(13)
            color: Theme.amber
        }
    }

    HoverHandler { id: hover }
    readonly property string tip: record ? "这张卡 " + record.shortDate + " 已拷到「" + record.projectName + "」，校验通过" : ""
    ToolTip.text: tip
    ToolTip.visible: hover.hovered && tip !== ""
    ToolTip.delay: 600
}
