import QtQuick
import Zelk
import "../qml/components"

// The header's chip for the proxy batch that runs now, or else the one that finished last;
// while it runs, a button beside it asks to cancel it.
Row {
    id: root
    objectName: "globalProxyStatus"
    readonly property var batch: Proxies.globalBatch !== undefined && Proxies.globalBatch !== null
                                 ? Proxies.globalBatch : null
    readonly property bool running: batch !== null && (batch.finishedAt === undefined || batch.finishedAt === null)

    visible: batch !== null
    spacing: 6

    RecordRules { id: recordText }

    GhostButton {
        id: chip
        objectName: "proxyChip"
        anchors.verticalCenter: parent.verticalCenter
        tint: Theme.amber
        symbol: "film"
        tip: "查看代理任务"
        text: root.batch ? recordText.proxyChipTitle(root.batch, Proxies.activeRecord, Proxies.jobs) : ""
        onClicked: Proxies.show(root.batch.id)
    }
    GhostButton {
        objectName: "cancelProxyBatchButton"
        visible: root.running
        anchors.verticalCenter: parent.verticalCenter
        tint: Theme.chalk
        symbol: "xmark"
        tip: "取消生成"
        Accessible.name: "取消生成"
        enabled: root.batch !== null && !root.batch.cancelling
        onClicked: confirm.session = root.batch.id
    }
    ConfirmProxyCancellation {
        id: confirm
        onConfirmed: batch => Proxies.cancelBatch(batch)
    }
}
