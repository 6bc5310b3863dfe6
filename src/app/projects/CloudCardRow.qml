import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Shapes
import Zelk
import "../qml/components"

// A card copied on another computer or by another member: its server summary, compact, on a
// dashed outline so it never passes for a record of this computer.
Item {
    id: row
    objectName: "cloudCardRow"
    required property var record   // {roll, success, totalBytes, fileCount, elapsedSec, copies, startedAt, accountName, machine, notReadBack, reasons, reasonsLabel}

    readonly property date start: new Date(Number(record.startedAt))
    readonly property var unreadDisks: record.notReadBack ? record.notReadBack : []
    readonly property bool hasAccount: record.accountName !== undefined && record.accountName !== null
                                       && record.accountName !== ""
    // A card that did not pass opens to its reasons as a card of this computer does: the failed
    // files first, then the rest.
    property bool expanded: false
    readonly property var reasons: record.reasons ? record.reasons : []
    readonly property var failedReasons: reasons.filter(r => r.kind === "failedFile")
    readonly property var otherReasons: reasons.filter(r => r.kind !== "failedFile")
    readonly property string reasonsLabel: record.reasonsLabel ? record.reasonsLabel : ""
    implicitHeight: content.implicitHeight + 24 + (expanded ? reasonList.implicitHeight + 10 : 0)
    Accessible.role: Accessible.ListItem
    Accessible.name: [record.roll, Fmt.bytes(record.totalBytes), record.fileCount + " 文件",
                      hasAccount ? record.accountName : record.machine, record.success ? "已校验" : "未通过"].join("，")

    Rectangle {
        anchors.fill: parent
        radius: 9
        color: Theme.alpha(Theme.surface, 0.55)
    }
    Shape {
        anchors.fill: parent
        ShapePath {
            strokeColor: Theme.line
            strokeWidth: 1
            strokeStyle: ShapePath.DashLine
            dashPattern: [4, 4]
            fillColor: "transparent"
            startX: 9.5; startY: 0.5
            PathLine { x: row.width - 9.5; y: 0.5 }
            PathArc { x: row.width - 0.5; y: 9.5; radiusX: 9; radiusY: 9 }
            PathLine { x: row.width - 0.5; y: row.height - 9.5 }
            PathArc { x: row.width - 9.5; y: row.height - 0.5; radiusX: 9; radiusY: 9 }
            PathLine { x: 9.5; y: row.height - 0.5 }
            PathArc { x: 0.5; y: row.height - 9.5; radiusX: 9; radiusY: 9 }
            PathLine { x: 0.5; y: 9.5 }
            PathArc { x: 9.5; y: 0.5; radiusX: 9; radiusY: 9 }
        }
    }

    Row {
        id: content
        y: 12
        anchors.left: parent.left
        anchors.leftMargin: 0
        spacing: 0
        Rectangle {
            objectName: "cloudStripe"
            anchors.verticalCenter: parent.verticalCenter
            width: 4
            height: 40
            color: Theme.alpha(row.record.success ? Theme.good : Theme.bad, 0.55)
        }
        Item { width: 16; height: 1 }
        Text {
            objectName: "cloudRoll"
            anchors.verticalCenter: parent.verticalCenter
            topPadding: 5
            width: 142
            text: row.record.roll || ""
            elide: Text.ElideMiddle
            font: Theme.figure(28)
            color: Theme.alpha(Theme.chalk, 0.8)
            readonly property string tip: text
            HoverHandler { id: rollHover }
            ToolTip.text: tip
            ToolTip.visible: rollHover.hovered
            ToolTip.delay: 600
        }
        RowFact { anchors.verticalCenter: parent.verticalCenter; width: 92; value: Fmt.bytes(row.record.totalBytes) }
        RowFact { anchors.verticalCenter: parent.verticalCenter; width: 70; value: String(row.record.fileCount); unit: "文件" }
        RowFact { anchors.verticalCenter: parent.verticalCenter; width: 104; value: Fmt.hms(row.record.elapsedSec); unit: "用时" }
        RowFact { anchors.verticalCenter: parent.verticalCenter; width: 46; value: String(row.record.copies); unit: "份" }
        Text {
            objectName: "cloudTime"
            anchors.verticalCenter: parent.verticalCenter
            text: Qt.formatTime(row.start, "HH:mm")
            font: Theme.mono(11)
            color: Theme.dim
            readonly property string tip: Fmt.dateTime(row.start)
            HoverHandler { id: timeHover }
            ToolTip.text: tip
            ToolTip.visible: timeHover.hovered
            ToolTip.delay: 600
        }
    }

    Row {
        anchors.right: parent.right
        anchors.rightMargin: 14
        anchors.verticalCenter: content.verticalCenter   // stays on the card's line when its reasons open
        spacing: 10
        Row {
            objectName: "cloudAccount"
            visible: row.hasAccount
            anchors.verticalCenter: parent.verticalCenter
            spacing: 6
            readonly property string tip: row.record.accountName + " 在 " + row.record.machine + " 上拷的"
            HoverHandler { id: accountHover }
            ToolTip.text: tip
            ToolTip.visible: accountHover.hovered
            ToolTip.delay: 600
            Rectangle {
                width: 20
                height: 20
                radius: 10
                color: Theme.alpha(Theme.chalk, 0.75)
                Text {
                    anchors.centerIn: parent
                    text: row.hasAccount ? Look.view.graphemes(row.record.accountName)[0] : ""
                    font: Theme.text(10, Font.Bold)
                    color: Theme.cardInk
                }
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: row.hasAccount ? row.record.accountName : ""
                font: Theme.text(12, Font.DemiBold)
                color: Theme.dim
            }
        }
        Row {
            objectName: "cloudMachine"
            visible: !row.hasAccount
            anchors.verticalCenter: parent.verticalCenter
            spacing: 5
            readonly property string tip: "在另一台电脑上拷的"
            HoverHandler { id: machineHover }
            ToolTip.text: tip
            ToolTip.visible: machineHover.hovered
            ToolTip.delay: 600
            Symbol { anchors.verticalCenter: parent.verticalCenter; name: "laptopcomputer"; size: 11.5; color: Theme.dim }
            Text {
                objectName: "cloudMachineName"
                anchors.verticalCenter: parent.verticalCenter
                text: row.record.machine || ""
                font: Theme.text(11.5)
                color: Theme.dim
            }
        }
        Text {
            objectName: "cloudNotReadBack"
            visible: row.unreadDisks.length > 0
            anchors.verticalCenter: parent.verticalCenter
            text: (row.record.notReadBackLabel || "") + "：" + row.unreadDisks.join("、")
            font: Theme.text(11.5, Font.DemiBold)
            color: Theme.bad
            readonly property string tip: "这些盘上的备份" + (row.record.notReadBackSentence || "")
            HoverHandler { id: unreadHover }
            ToolTip.text: tip
            ToolTip.visible: unreadHover.hovered
            ToolTip.delay: 600
        }
        GhostButton {
            objectName: "cloudReasonsButton"
            visible: !row.record.success && row.reasonsLabel !== "" && row.reasons.length > 0
            anchors.verticalCenter: parent.verticalCenter
            tint: Theme.bad
            text: row.reasonsLabel + " " + (row.expanded ? "▴" : "▾")
            onClicked: row.expanded = !row.expanded
        }
        Item {
            width: 22
            height: 22
            anchors.verticalCenter: parent.verticalCenter
            Accessible.name: row.record.success ? "已校验" : "未通过"
            Symbol {
                anchors.centerIn: parent
                name: row.record.success ? "checkmark" : "xmark"
                size: 13
                color: Theme.alpha(row.record.success ? Theme.good : Theme.bad, 0.7)
            }
        }
    }

    Column {
        id: reasonList
        objectName: "cloudReasonList"
        visible: row.expanded
        x: 18
        y: content.y + content.height + 12
        width: row.width - 36
        spacing: 6
        Repeater {
            model: row.expanded ? row.failedReasons.concat(row.otherReasons) : []
            delegate: Column {
                required property var modelData
                readonly property bool failedFile: modelData.kind === "failedFile"
                width: reasonList.width
                spacing: 2
                Text {
                    objectName: parent.failedFile ? "failedFilePath" : "reasonWhere"
                    width: parent.width
                    text: modelData.where
                    font: Theme.mono(11, Font.DemiBold)
                    color: Theme.chalk
                    wrapMode: Text.WrapAnywhere
                }
                TextEdit {
                    objectName: parent.failedFile ? "failedFileError" : "reasonWhy"
                    width: parent.width
                    text: modelData.why
                    font: Theme.text(11.5)
                    color: Theme.dim
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.Wrap
                    selectionColor: Theme.alpha(Theme.amber, 0.35)
                }
            }
        }
        Text {
            objectName: "cloudMoreFailed"
            readonly property int more: row.record.failedCount - row.failedReasons.length
            visible: more > 0
            text: "还有 " + more + " 个文件未通过"
            font: Theme.text(11.5)
            color: Theme.dim
        }
    }
}
