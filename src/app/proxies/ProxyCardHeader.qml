import QtQuick
import QtQuick.Controls.Basic
import Zelk
import "../qml/components"
import "../history"

// The heading of one card of a batch: its name, its file count and, once the batch has
// finished, "打开代理文件夹".
Item {
    id: root
    objectName: "proxyCardHeader"
    property string batch
    property var job: ({})
    property bool finished: false
    property bool hasOutputs: false

    readonly property int fileCount: job && job.files ? job.files.length : 0

    HistoryActions { id: history }
    implicitHeight: Math.max(name.implicitHeight, open.visible ? open.implicitHeight : 0) + 18

    Text {
        id: name
        objectName: "proxyCardName"
        anchors.left: parent.left
        anchors.verticalCenter: parent.verticalCenter
        width: Math.min(implicitWidth, root.width - count.implicitWidth - (open.visible ? open.width : 0) - 42)
        text: root.job && root.job.cardName ? root.job.cardName : ""
        font: Theme.figure(26)
        color: Theme.chalk
        elide: Text.ElideMiddle
        maximumLineCount: 1
        HoverHandler { id: nameHover }
        ToolTip.text: text
        ToolTip.visible: nameHover.hovered && text !== ""
        ToolTip.delay: 600
    }
    Text {
        id: count
        objectName: "proxyCardCount"
        anchors.left: name.right
        anchors.leftMargin: 14
        anchors.verticalCenter: parent.verticalCenter
        text: root.fileCount > 0 ? root.fileCount + " 个文件" : "没有视频"
        font: Theme.mono(11)
        color: Theme.dim
    }
    GhostButton {
        id: open
        objectName: "openProxyFolderButton"
        visible: root.finished
        enabled: root.hasOutputs
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        text: "打开代理文件夹"
        onClicked: Proxies.askOutput(root.batch, root.job.id)
    }
    Connections {
        target: Proxies
        function onOutputAnswered(batch, job, available) {
            if (batch !== root.batch || job !== root.job.id)
                return
            if (Proxies.openFolderAction(available) === "open")
                history.openFolder(root.job.output)
            else
                Look.setAlert("代理文件夹不可用。")
        }
    }
}
