import QtQuick
import QtQuick.Controls.Basic

// The badge of a card copied before: "已拷过 · " and the copy's date, in amber; filled on a
// card, outlined on the page. Stand-in until the record actions' badge lands: `record` carries
// `badgeDate`, `shortDate` and `projectName` as the model publishes them.
Item {
    id: root
    property var record: ({})
    property bool onCard: false

    implicitWidth: line.implicitWidth + 14
    implicitHeight: onCard ? 20 : 22

    Rectangle {
        anchors.fill: parent
        radius: height / 2
        color: root.onCard ? Theme.cardInk : "transparent"
        border.width: root.onCard ? 0 : 1
        border.color: Theme.amber
    }
    Row {
        id: line
        anchors.centerIn: parent
        Text {
            anchors.baseline: date.baseline
            text: "已拷过 · "
            font: Theme.text(11, Font.Medium)
            color: Theme.amber
        }
        Text {
            id: date
            text: root.record && root.record.badgeDate ? root.record.badgeDate : ""
            font: Theme.figure(13)
            color: Theme.amber
        }
    }
    HoverHandler { id: hover }
    ToolTip.text: "这张卡 " + (record && record.shortDate ? record.shortDate : "") + " 已拷到「"
                  + (record && record.projectName !== undefined ? record.projectName : "") + "」，校验通过"
    ToolTip.visible: hover.hovered
    ToolTip.delay: 600
}
