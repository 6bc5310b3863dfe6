import QtQuick
import QtQuick.Controls.Basic
import Zelk
import "../qml/components"

// One file of a batch: its name, its bar and its status, in the colour of its state.
Item {
    id: root
    objectName: "proxyFileRow"
    property var file: ({})
    property var result: null
    property var fraction: null
    property bool cancelling: false

    readonly property string status: Proxies.rowStatus(result, fraction, cancelling)
    readonly property color tone: {
        switch (Proxies.rowTone(result, fraction)) {
        case "good": return Theme.good
        case "bad": return Theme.bad
        case "amber": return Theme.amber
        }
        return Theme.dim
    }
    readonly property string name: {
        const parts = String(file && file.relPath ? file.relPath : "").split("/")
        return parts[parts.length - 1]
    }
    implicitHeight: Math.max(nameText.implicitHeight, statusText.implicitHeight) + 16

    Text {
        id: nameText
        objectName: "proxyFileName"
        anchors.verticalCenter: parent.verticalCenter
        width: 225
        text: root.name
        font: Theme.mono(11.5)
        color: Theme.chalk
        elide: Text.ElideMiddle
        maximumLineCount: 1
        HoverHandler { id: nameHover }
        ToolTip.text: root.file && root.file.relPath ? root.file.relPath : ""
        ToolTip.visible: nameHover.hovered
        ToolTip.delay: 600
    }
    FlowBar {
        objectName: "proxyFileBar"
        anchors.left: nameText.right
        anchors.leftMargin: 14
        anchors.right: statusText.left
        anchors.rightMargin: 14
        anchors.verticalCenter: parent.verticalCenter
        height: 4
        fraction: Proxies.ready(root.result) ? 1 : (root.fraction === null || root.fraction === undefined ? 0 : root.fraction)
        tint: root.tone
        moving: false
    }
    Text {
        id: statusText
        objectName: "proxyFileStatus"
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        width: 235
        horizontalAlignment: Text.AlignRight
        text: root.status
        font: Theme.text(11.5, Font.DemiBold)
        color: root.tone
        wrapMode: Text.Wrap
        maximumLineCount: 2
        elide: Text.ElideRight
        HoverHandler { id: statusHover }
        ToolTip.text: root.result && root.result.message ? root.result.message : root.status
        ToolTip.visible: statusHover.hovered
        ToolTip.delay: 600
    }
}
