import QtQuick
import QtQuick.Controls.Basic
import Zelk

// The proxy actions of one copied card, added at the end of another feature's menu for that card:
// make proxies, why that can't be done now, or cancel the proxies being made for it. What stops
// proxies is asked as the menu opens.
Item {
    id: root
    // The menu the items join; set once, by the page that composes them.
    property Menu menu
    property var record
    readonly property string recordID: record ? record.id : ""
    property string blocker
    property bool blockerLooking: false
    readonly property bool activeHere: Proxies.activeID !== undefined && Proxies.activeID === root.recordID
    readonly property var job: Proxies.jobs !== undefined && Proxies.jobs[root.recordID] !== undefined
                               ? Proxies.jobs[root.recordID] : null

    property bool joined: false

    function join() {
        if (!menu || joined)
            return
        joined = true
        menu.addItem(generate)
        menu.addItem(blockerNote)
        menu.addItem(cancel)
    }
    onMenuChanged: join()
    Component.onCompleted: join()

    Connections {
        target: root.menu
        function onAboutToShow() {
            root.blocker = ""
            root.blockerLooking = true
            Proxies.askBlocker(root.record)
        }
    }

    Connections {
        target: Proxies
        function onBlockerFound(recordId, why) {
            if (recordId !== root.recordID)
                return
            root.blocker = why
            root.blockerLooking = false
        }
    }

    MenuItem {
        id: generate
        opacity: enabled ? 1 : 0.45
        objectName: "generateProxiesItem"
        text: "生成代理"
        enabled: !root.blockerLooking && root.blocker === ""
        onTriggered: Proxies.generate(root.record)
    }
    MenuItem {
        id: blockerNote
        opacity: enabled ? 1 : 0.45
        objectName: "blockerNote"
        text: root.blocker
        enabled: false
        visible: root.blocker !== ""
        height: visible ? implicitHeight : 0
    }
    MenuItem {
        id: cancel
        opacity: enabled ? 1 : 0.45
        objectName: "cancelProxiesItem"
        text: "取消代理生成…"
        visible: root.activeHere
        height: visible ? implicitHeight : 0
        enabled: !(root.job !== null && root.job.cancelling === true)
        onTriggered: confirm.session = Proxies.activeBatchID
    }

    ConfirmProxyCancellation {
        id: confirm
        onConfirmed: batch => Proxies.cancelBatch(batch)
    }
}
