import QtQuick
import QtQuick.Controls.Basic
import Zelk
import "../qml/components"

// The per-file proxy results of one card. "完成" (or Esc, through the sheet) dismisses it.
Item {
    id: root
    objectName: "proxyDetailsContent"
    property var record
    readonly property var proxies: record && record.proxies ? record.proxies : []
    readonly property var destinations: record && record.destinations ? record.destinations : []

    RecordRules { id: recordText }

    anchors.fill: parent

    Reveal {
        id: reveal
        anchors.fill: parent
        anchors.margins: 24

        Rise {
            id: header
            shown: reveal.shown
            delay: 0
            width: parent.width
            height: titleColumn.height
            Column {
                id: titleColumn
                spacing: 4
                Eyebrow {
                    en: "PROXY"
                    zh: "逐文件结果"
                    color: Theme.amber
                }
                Text {
                    objectName: "proxySheetCardName"
                    text: root.record && root.record.cardName ? root.record.cardName : ""
                    font: Theme.figure(32)
                    color: Theme.chalk
                }
            }
            GhostButton {
                objectName: "proxySheetDoneButton"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                tint: Theme.chalk
                text: "完成"
                onClicked: Proxies.details = ""
            }
        }
        Rise {
            shown: reveal.shown
            delay: 0.06
            y: header.height + 14
            width: parent.width
            height: parent.height - y
            Rectangle {
                anchors.fill: parent
                radius: 8
                color: Theme.surface
            }
            ListView {
                objectName: "proxySheetList"
                anchors.fill: parent
                clip: true
                model: root.proxies
                ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
                delegate: Item {
                    id: entry
                    objectName: "proxySheetRow"
                    required property var modelData
                    readonly property bool ready: recordText.proxyReady(modelData.status)
                    width: ListView.view.width
                    height: rowColumn.height + 21
                    Column {
                        id: rowColumn
                        x: 10
                        y: 10
                        width: parent.width - 20
                        spacing: 4
                        TextEdit {
                            objectName: "proxySheetPath"
                            width: parent.width
                            readOnly: true
                            selectByMouse: true
                            wrapMode: Text.WrapAnywhere
                            text: recordText.proxyRowPath(entry.modelData.sourcePath, root.destinations)
                            font: Theme.mono(11)
                            color: Theme.chalk
                            selectionColor: Theme.alpha(Theme.amber, 0.4)
                        }
                        Text {
                            objectName: "proxySheetStatus"
                            width: parent.width
                            wrapMode: Text.Wrap
                            text: recordText.proxyRowStatus(entry.modelData.status,
                                                             entry.modelData.message ? entry.modelData.message : "")
                            font: Theme.text(12)
                            color: entry.ready ? Theme.dim : Theme.amber
                        }
                    }
                    Rectangle {
                        anchors.bottom: parent.bottom
                        width: parent.width
                        height: 1
                        color: Theme.line
                    }
                }
            }
        }
    }
}
