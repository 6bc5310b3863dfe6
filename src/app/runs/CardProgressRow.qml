import QtQuick
import QtQuick.Controls.Basic
import Zelk
import "../qml/components"

// One card of a batch: name, bar, percentage, speed, time left and stage, and the file being
// copied while the card runs. The roles are the run's card roles.
Item {
    id: row
    property bool cancelling
    property string cardName
    property string status
    property string stage
    property string phase
    property real fraction
    property real speed
    property var eta
    property string currentFile

    readonly property color tint: {
        const t = Runs.rowTint(status)
        return t === "bad" ? Theme.bad : t === "good" ? Theme.good : Theme.amber
    }
    readonly property bool showsFile: status === "running" && currentFile !== ""

    implicitHeight: column.implicitHeight + 16

    Column {
        id: column
        y: 8
        width: row.width
        spacing: 5

        Item {
            width: parent.width
            height: Math.max(nameText.implicitHeight, percent.implicitHeight)

            Text {
                id: nameText
                objectName: "rowName"
                width: 118
                anchors.verticalCenter: parent.verticalCenter
                text: row.cardName
                font: Theme.figure(26)
                color: Theme.chalk
                elide: Text.ElideMiddle
                maximumLineCount: 1
                HoverHandler { id: nameHover }
                ToolTip.text: row.cardName
                ToolTip.visible: nameHover.hovered && nameText.truncated
                ToolTip.delay: 600
            }
            FlowBar {
                objectName: "rowBar"
                x: nameText.width + 14
                width: percent.x - 14 - x
                height: 4
                anchors.verticalCenter: parent.verticalCenter
                fraction: row.fraction
                tint: row.tint
                moving: false
            }
            Text {
                id: percent
                objectName: "rowPercent"
                x: speedText.x - 14 - width
                width: 48
                anchors.verticalCenter: parent.verticalCenter
                horizontalAlignment: Text.AlignRight
                text: Runs.rowPercent(row.fraction)
                font: Theme.figure(21)
                color: Theme.chalk
            }
            Text {
                id: speedText
                objectName: "rowSpeed"
                x: etaText.x - 14 - width
                width: 105
                anchors.verticalCenter: parent.verticalCenter
                horizontalAlignment: Text.AlignRight
                text: Runs.speedText(row.speed)
                font: Theme.mono(11)
                color: Theme.dim
            }
            Text {
                id: etaText
                objectName: "rowTimeLeft"
                x: stageText.x - 14 - width
                width: 70
                anchors.verticalCenter: parent.verticalCenter
                horizontalAlignment: Text.AlignRight
                text: Runs.timeLeftText(row.eta)
                font: Theme.mono(11)
                color: Theme.dim
                Accessible.name: Runs.timeLeftAccessible(row.eta)
            }
            Text {
                id: stageText
                objectName: "rowStage"
                x: parent.width - width
                width: 104
                anchors.verticalCenter: parent.verticalCenter
                horizontalAlignment: Text.AlignRight
                text: Runs.rowStage(row.cancelling, row.status, row.stage)
                font: Theme.text(11.5, Font.DemiBold)
                color: Runs.rowStageTinted(row.status, row.phase) ? row.tint : Theme.dim
                elide: Text.ElideRight
            }
        }
        RollingFile {
            objectName: "rowFile"
            visible: row.showsFile
            width: parent.width
            height: visible ? implicitHeight : 0
            path: row.showsFile ? row.currentFile : ""
            size: 10.5
            HoverHandler { id: fileHover }
            ToolTip.text: row.currentFile
            ToolTip.visible: fileHover.hovered && row.showsFile
            ToolTip.delay: 600
        }
    }
}
