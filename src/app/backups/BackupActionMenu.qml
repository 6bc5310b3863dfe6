import QtQuick
import QtQuick.Controls.Basic
import Zelk
import "../qml/components"

// The backup actions of one copied card: verify its backups or copy it once more. Whether a
// backup is reachable is asked of the model as the menu opens; the drives answer a moment later,
// off the window's thread. The page that shows the card may add other features' items for it at
// the menu's end (`menu`).
Item {
    id: root
    property var record
    readonly property string recordID: record ? record.id : ""
    property string online
    // A backup whose drive keeps silent, when no backup is online.
    property string silent
    // How that backup's drive's silence is told, by the last volume listing.
    property string silence
    property bool looking: false
    // The menu, for the items the page adds.
    readonly property alias menu: menu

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
            root.silence = ""
            root.looking = true
            Backups.askOnlineBackup(root.record)
            menu.popup(button, 0, button.height + 4)
        }
    }

    Connections {
        target: Backups
        function onOnlineBackupSilent(recordId, folder, silence) {
            if (recordId === root.recordID) {
                root.silent = folder
                root.silence = silence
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
            onTriggered: Backups.verifyBackups(root.record)
        }
        MenuItem {
            opacity: enabled ? 1 : 0.45
            objectName: "redistributeItem"
            text: "再拷一份到…"
            enabled: root.online !== ""
            onTriggered: Backups.redistribute(root.record)
        }
        MenuItem {
            id: offlineNote
            opacity: enabled ? 1 : 0.45
            objectName: "offlineNote"
            // A long drive name gives up its middle: the word that says what is wrong stays.
            contentItem: Text {
                objectName: "offlineNoteText"
                text: offlineNote.text
                elide: Text.ElideMiddle
                font: offlineNote.font
                color: Theme.chalk
                verticalAlignment: Text.AlignVCenter
            }
            text: root.looking ? "正在查找备份…"
                  : root.silent !== "" ? root.silence
                  : "请连接这张卡的任意一份备份"
            enabled: false
            visible: root.online === ""
            height: visible ? implicitHeight : 0
        }
    }
}
