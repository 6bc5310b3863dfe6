import QtQuick
import QtQuick.Controls.Basic
import Zelk
import "../qml/components"
import "../backups"
import "../proxies"
import "../setup"

// One copied card on one line: its verdict, name and figures, when it started, and the buttons
// that show its backups, act on it and eject its card. A failed card's row names the disks not
// read back and opens to its reasons, in the one order: failed files with their errors, a full
// drive, manifests not written and why, backups not read back and what to do, a record not saved.
Rectangle {
    id: root
    objectName: "cardResultRow"
    property var record
    property bool showEject: false
    property bool showActions: false
    property bool timeOnly: false
    property bool expanded: false

    readonly property bool success: record ? record.success === true : false
    // A record whose save failed: not done until it is on disk.
    readonly property bool unsaved: record ? record.saved === false : false
    readonly property var failedFiles: record && record.failedFiles ? record.failedFiles : []
    // Every reason but the failed files, which list themselves above them.
    readonly property var otherReasons: record && record.reasons ? record.reasons.filter(r => r.kind !== "failedFile") : []
    readonly property string reasonsLabel: record && record.reasonsLabel ? record.reasonsLabel : ""
    readonly property var destinations: record && record.destinations ? record.destinations : []
    readonly property url sourceURL: record && record.sourcePath ? recordText.fileURL(record.sourcePath) : ""
    readonly property bool sourceMounted: {
        drives.volumeCount   // asked again whenever the volume list changes
        return root.record && root.record.sourcePath ? drives.isVolume(root.sourceURL) : false
    }
    readonly property bool hasTimes: record ? record.start !== undefined && record.end !== undefined : false
    readonly property color verdictColor: success ? Theme.good : Theme.bad

    implicitHeight: column.implicitHeight + 24
    radius: 9
    color: Theme.surface
    clip: true

    RecordRules { id: recordText }
    DriveActions { id: drives }

    Column {
        id: column
        y: 12
        width: root.width - 14
        spacing: 10

        Item {
            id: mainLine
            width: parent.width
            height: Math.max(facts.implicitHeight, controls.implicitHeight)

            Row {
                id: facts
                anchors.verticalCenter: parent.verticalCenter
                Rectangle {
                    objectName: "verdictBar"
                    anchors.verticalCenter: parent.verticalCenter
                    width: 4
                    height: 40
                    color: root.verdictColor
                }
                Item { width: 16; height: 1 }
                Text {
                    objectName: "cardNameText"
                    anchors.verticalCenter: parent.verticalCenter
                    anchors.verticalCenterOffset: 2.5
                    width: 142
                    text: root.record ? root.record.cardName : ""
                    font: Theme.figure(28)
                    color: Theme.chalk
                    elide: Text.ElideMiddle
                    maximumLineCount: 1
                    wrapMode: Text.NoWrap
                    readonly property string tip: text
                    HoverHandler { id: nameHover }
                    ToolTip.text: tip
                    ToolTip.visible: nameHover.hovered
                    ToolTip.delay: 600
                }
                RowFact {
                    objectName: "sizeFact"
                    anchors.verticalCenter: parent.verticalCenter
                    width: 92
                    value: Fmt.bytes(root.record && root.record.totalBytes ? root.record.totalBytes : 0)
                }
                RowFact {
                    objectName: "filesFact"
                    anchors.verticalCenter: parent.verticalCenter
                    width: 70
                    value: !root.record ? "0" : root.record.fileCount !== undefined ? String(root.record.fileCount)
                           : root.record.files ? String(root.record.files.length) : "0"
                    unit: "文件"
                }
                RowFact {
                    objectName: "durationFact"
                    anchors.verticalCenter: parent.verticalCenter
                    width: 104
                    value: Fmt.hms(root.record && root.record.elapsed !== undefined ? root.record.elapsed
                                 : root.hasTimes ? (root.record.end - root.record.start) / 1000 : 0)
                    unit: "用时"
                }
                RowFact {
                    objectName: "copiesFact"
                    anchors.verticalCenter: parent.verticalCenter
                    width: 46
                    value: String(root.destinations.length)
                    unit: "份"
                }
                Text {
                    objectName: "startTimeText"
                    anchors.verticalCenter: parent.verticalCenter
                    text: root.record && root.record.start ? recordText.rowTime(root.record.start, root.timeOnly) : ""
                    font: Theme.mono(11)
                    color: Theme.dim
                    readonly property string tip: root.record && root.record.start ? Fmt.dateTime(root.record.start) : ""
                    HoverHandler { id: timeHover }
                    ToolTip.text: tip
                    ToolTip.visible: timeHover.hovered
                    ToolTip.delay: 600
                }
                Item {
                    visible: strict.visible
                    width: 10
                    height: 1
                }
                Rectangle {
                    id: strict
                    objectName: "strictChip"
                    anchors.verticalCenter: parent.verticalCenter
                    visible: root.record ? root.record.strictVerify === true : false
                    width: strictText.implicitWidth + 12
                    height: 18
                    radius: 9
                    color: "transparent"
                    border.width: 1
                    border.color: Theme.line
                    Text {
                        id: strictText
                        anchors.centerIn: parent
                        text: "严格"
                        font: Theme.text(10, Font.DemiBold)
                        color: Theme.dim
                    }
                    readonly property string tip: "严格模式：源卡多读了一遍"
                    HoverHandler { id: strictHover }
                    ToolTip.text: tip
                    ToolTip.visible: strictHover.hovered
                    ToolTip.delay: 600
                }
            }

            Row {
                id: controls
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                spacing: 10

                Item {
                    objectName: "verifiedMark"
                    visible: root.success
                    anchors.verticalCenter: parent.verticalCenter
                    width: 22
                    height: 22
                    Accessible.role: Accessible.StaticText
                    Accessible.name: "已校验"
                    Symbol {
                        anchors.centerIn: parent
                        name: "checkmark"
                        size: 13
                        color: Theme.good
                    }
                    readonly property string tip: "已校验"
                    HoverHandler { id: verifiedHover }
                    ToolTip.text: tip
                    ToolTip.visible: verifiedHover.hovered
                    ToolTip.delay: 600
                }
                Text {
                    objectName: "unsavedMark"
                    visible: root.unsaved
                    anchors.verticalCenter: parent.verticalCenter
                    // The record's own reason, worded where every other place reads it.
                    readonly property var reason: root.record && root.record.reasons
                                                  ? root.record.reasons.find(r => r.kind === "unsaved") : undefined
                    text: reason && reason.label ? reason.label : "记录未保存"
                    font: Theme.text(12, Font.DemiBold)
                    color: Theme.bad
                    readonly property string tip: reason ? reason.why : ""
                    HoverHandler { id: unsavedHover }
                    ToolTip.text: tip
                    ToolTip.visible: unsavedHover.hovered
                    ToolTip.delay: 600
                }
                Text {
                    objectName: "unreadDisksMark"
                    // The disks whose copies were not read back, named as a teammate's row of the
                    // same card names them.
                    readonly property var disks: root.record && root.record.unreadDisks ? root.record.unreadDisks : []
                    visible: disks.length > 0
                    anchors.verticalCenter: parent.verticalCenter
                    text: (root.record && root.record.notReadBackLabel ? root.record.notReadBackLabel : "") + "：" + disks.join("、")
                    font: Theme.text(11.5, Font.DemiBold)
                    color: Theme.bad
                    readonly property string tip: "这些盘上的备份" + (root.record && root.record.notReadBackSentence ? root.record.notReadBackSentence : "")
                    HoverHandler { id: unreadDisksHover }
                    ToolTip.text: tip
                    ToolTip.visible: unreadDisksHover.hovered
                    ToolTip.delay: 600
                }
                GhostButton {
                    objectName: "failedFilesButton"
                    visible: !root.success && root.reasonsLabel !== ""
                    anchors.verticalCenter: parent.verticalCenter
                    tint: Theme.bad
                    text: root.reasonsLabel + " " + (root.expanded ? "▴" : "▾")
                    onClicked: root.expanded = !root.expanded
                }
                GhostButton {
                    objectName: "revealBackupsButton"
                    anchors.verticalCenter: parent.verticalCenter
                    leftPadding: 10
                    rightPadding: 10
                    symbol: "folder"
                    tint: Theme.chalk
                    tip: "在文件管理器中显示备份"
                    Accessible.name: "在文件管理器中显示备份"
                    onClicked: drives.reveal(root.destinations)
                }
                BackupActionMenu {
                    id: backupActions
                    visible: root.showActions
                    anchors.verticalCenter: parent.verticalCenter
                    record: root.record
                    ProxyMenuItems {
                        menu: backupActions.menu
                        record: backupActions.record
                    }
                }
                GhostButton {
                    objectName: "ejectCardButton"
                    visible: root.showEject && root.success && root.sourceMounted
                    anchors.verticalCenter: parent.verticalCenter
                    symbol: "eject"
                    tint: Theme.chalk
                    text: "弹出素材卡"
                    onClicked: drives.eject(root.sourceURL)
                }
            }
        }

        ProxyCardStatus {
            visible: root.showActions && implicitHeight > 0
            width: parent.width
            record: root.record
            onDetailsOpening: drives.cancelAutomaticStart()
        }

        Repeater {
            objectName: "failedFileList"
            model: root.expanded ? root.failedFiles : []
            delegate: Column {
                required property var modelData
                objectName: "failedFileEntry"
                x: 18
                width: column.width - 18
                spacing: 2
                Text {
                    objectName: "failedFilePath"
                    width: parent.width
                    text: modelData.relPath
                    font: Theme.mono(11, Font.DemiBold)
                    color: Theme.chalk
                    wrapMode: Text.WrapAnywhere
                }
                TextEdit {
                    objectName: "failedFileError"
                    width: parent.width
                    text: modelData.error ? modelData.error : "未知错误"
                    font: Theme.text(11.5)
                    color: Theme.dim
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.Wrap
                    selectionColor: Theme.alpha(Theme.amber, 0.35)
                }
            }
        }

        Repeater {
            objectName: "reasonList"
            model: root.expanded ? root.otherReasons : []
            delegate: Column {
                required property var modelData
                objectName: "reasonEntry"
                x: 18
                width: column.width - 18
                spacing: 2
                Text {
                    objectName: "reasonWhere"
                    width: parent.width
                    text: modelData.where
                    font: Theme.mono(11, Font.DemiBold)
                    color: Theme.chalk
                    wrapMode: Text.WrapAnywhere
                }
                TextEdit {
                    objectName: "reasonWhy"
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
    }
}
