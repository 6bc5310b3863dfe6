import QtQuick
import Zelk
import "../qml/components"

// One card's proxy line: progress while its batch runs or waits, afterwards a summary that
// opens the per-file results; nothing when no proxy was ever made for it.
Item {
    id: root
    property var record
    readonly property string recordID: record ? record.id : ""
    readonly property var job: Proxies.jobs !== undefined && Proxies.jobs[recordID] !== undefined
                               ? Proxies.jobs[recordID] : null
    readonly property var proxies: record && record.proxies ? record.proxies : []
    // The per-file results are about to open: the page stops what would cover them.
    signal detailsOpening()

    RecordRules { id: recordText }

    implicitWidth: job ? progress.implicitWidth + 18 : proxies.length > 0 ? 18 + summary.implicitWidth : 0
    implicitHeight: job ? progress.implicitHeight : proxies.length > 0 ? summary.implicitHeight : 0
    visible: job !== null || proxies.length > 0

    Column {
        id: progress
        x: 18
        visible: root.job !== null
        spacing: 5
        Text {
            objectName: "proxyLine"
            text: root.job ? recordText.proxyCardLine(root.job.cancelling === true,
                                                         Proxies.activeID === root.recordID,
                                                         root.job.completed, root.job.total) : ""
            font: Theme.mono(11)
            color: Theme.amber
        }
        FlowBar {
            objectName: "proxyBar"
            width: Math.min(156, Math.max(0, root.width - 18))
            height: 3
            fraction: root.job ? root.job.fraction : 0
            tint: Theme.amber
            moving: false
        }
    }
    GhostButton {
        id: summary
        objectName: "proxySummaryButton"
        x: 18
        visible: root.job === null && root.proxies.length > 0
        readonly property bool allReady: recordText.proxiesAllReady(root.proxies)
        text: recordText.proxySummary(root.proxies)
        symbol: allReady ? "checkmark" : "film"
        tint: allReady ? Theme.good : Theme.amber
        tip: "查看逐文件代理结果"
        onClicked: {
            root.detailsOpening()
            Proxies.details = root.recordID
        }
    }
}
