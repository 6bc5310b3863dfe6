import QtQuick
import QtQuick.Controls.Basic
import Zelk
import "../qml/components"

// The actions of one copied card: verify its backups, copy it once more, make proxies, or
// cancel the proxies being made for it. Whether a backup is reachable and what stops proxies
// are asked of the model as the menu opens; the drives answer a moment later, off the window's
// thread.
Item {
    id: root
    property var record
    readonly property string recordID: record ? record.id : ""
    property string online
    // A backup whose drive keeps silent, when no backup is online.
    property string silent
    // The name of that backup's drive, as the last volume listing gave it.
    property string silentName
    property bool looking: false
    readonly property string silentDrive: silent === "" || silentName === "" ? "" : "「" + silentName + "」"
    property string blocker
    property bool blockerLooking: false

    implicitWidth: 38
    implicitHeight: 32

    Button {
        id: button
        objectName: "backupActionButton"
        anchors.fill: parent
        hoverEnabled: true
        Accessible.name: "备份操作"
        ToolTip.text: "复核、再拷一份或生成代理"
        ToolTip.visible: hovered && !menu.visible
        ToolTip.delay: 600
        contentItem: Symbol {
            name: "ellipsis"
            size: 15
            color: Theme.chalk
        }
        background: Rectangle {
            radius: 7
            color: Theme.alpha(Theme.chalk, 0.07)
            border.color: Theme.line
            border.width: 1
        }
        onClicked: {
            root.online = ""
            root.silent = ""
            root.silentName = ""
            root.looking = true
            App.backups.askOnlineBackup(root.record)
            root.blocker = ""
            root.blockerLooking = true
            App.proxies.askBlocker(root.record)
            menu.popup(button, 0, button.height + 4)
        }
    }

    Connections {
        target: App.proxies
        function onBlockerFound(recordId, why) {
            if (recordId !== root.recordID)
                return
            root.blocker = why
            root.blockerLooking = false
        }
    }

    Connections {
        target: App.backups
        function onOnlineBackupSilent(recordId, folder, drive) {
            if (recordId === root.recordID) {
                root.silent = folder
                root.silentName = drive
            }
        }
        function onOnlineBackupFound(recordId, folder) {
            if (recordId !== root.recordID)
                return
            root.online = folder
            root.looking = false
        }
    }

    ModalRegistration { name: "backupActionMenu"; up: menu.visible }
    Menu {
        id: menu
        objectName: "backupActionMenu"
        readonly property bool activeHere: App.proxies.activeID !== undefined && App.proxies.activeID === root.recordID
        readonly property var job: App.proxies.jobs !== undefined && App.proxies.jobs[root.recordID] !== undefined
                                   ? App.proxies.jobs[root.recordID] : null
        font: Theme.text(13)
        palette.windowText: Theme.chalk
        palette.brightText: Theme.chalk
        palette.highlightedText: Theme.chalk
        palette.highlight: Theme.alpha(Theme.amber, 0.25)
        background: Rectangle {
            implicitWidth: 220
            color: Theme.raised
            radius: 8
            border.color: Theme.line
        }

        MenuItem {
            opacity: enabled ? 1 : 0.45
            objectName: "verifyBackupsItem"
            text: "复核备份"
            onTriggered: App.backups.verifyBackups(root.record)
        }
        MenuItem {
            opacity: enabled ? 1 : 0.45
            objectName: "redistributeItem"
            text: "再拷一份到…"
            enabled: root.online !== ""
            onTriggered: App.backups.redistribute(root.record)
        }
        MenuItem {
            opacity: enabled ? 1 : 0.45
            objectName: "offlineNote"
            text: root.looking ? "正在查找备份…"
                  : root.silent !== "" ? "备份所在的盘" + root.silentDrive + "没有响应"
                  : "请连接这张卡的任意一份备份"
            enabled: false
            visible: root.online === ""
            height: visible ? implicitHeight : 0
        }
        MenuItem {
            opacity: enabled ? 1 : 0.45
            objectName: "generateProxiesItem"
            text: "生成代理"
            enabled: !root.blockerLooking && root.blocker === ""
            onTriggered: App.proxies.generate(root.record)
        }
        MenuItem {
            opacity: enabled ? 1 : 0.45
            objectName: "blockerNote"
            text: root.blocker
            enabled: false
            visible: root.blocker !== ""
            height: visible ? implicitHeight : 0
        }
        MenuItem {
            opacity: enabled ? 1 : 0.45
            objectName: "cancelProxiesItem"
            text: "取消代理生成…"
            visible: menu.activeHere
            height: visible ? implicitHeight : 0
            enabled: !(menu.job !== null && menu.job.cancelling === true)
            onTriggered: confirm.session = App.proxies.activeBatchID
        }
    }

    ConfirmProxyCancellation {
        id: confirm
        onConfirmed: batch => App.proxies.cancelBatch(batch)
    }
}
