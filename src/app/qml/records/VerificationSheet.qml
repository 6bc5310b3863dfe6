import QtQuick
import QtQuick.Controls.Basic
import Zelk
import "../components"

// Re-verifies the backup folders of one request and shows each folder's verdict. The work is
// the session's; the sheet only shows it. It writes nothing to the model but closing:
// "完成" clears the request. While it runs it can't be closed, and Esc cancels.
Item {
    id: root
    objectName: "verificationContent"
    property var request
    readonly property bool running: session.running

    anchors.fill: parent

    VerificationSession {
        id: session
        objectName: "verificationSession"
        request: root.request
    }
    Component.onCompleted: session.start()

    Shortcut {
        sequences: ["Esc"]
        enabled: session.running && !session.cancelling
        onActivated: session.cancel()
    }
    Shortcut {
        sequences: ["Return", "Enter"]
        enabled: !session.running
        onActivated: App.verification = null
    }

    Rectangle {
        anchors.fill: parent
        color: Theme.ink
        radius: 12
    }

    Reveal {
        id: reveal
        anchors.fill: parent
        anchors.margins: 24

        Column {
            anchors.fill: parent
            spacing: 16

            Rise {
                id: header
                shown: reveal.shown
                delay: 0
                width: parent.width
                height: titleColumn.implicitHeight
                Column {
                    id: titleColumn
                    width: parent.width - 160
                    spacing: 4
                    Eyebrow {
                        en: "VERIFY"
                        zh: "复核备份"
                        color: Theme.amber
                    }
                    Text {
                        objectName: "verificationName"
                        width: parent.width
                        text: root.request && root.request.name ? root.request.name : ""
                        font: Theme.text(24, Font.Bold)
                        color: Theme.chalk
                        elide: Text.ElideRight
                        maximumLineCount: 1
                    }
                }
                GhostButton {
                    objectName: "cancelVerificationButton"
                    visible: session.running
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    tint: Theme.chalk
                    text: session.cancelling ? "正在取消…" : "取消复核"
                    enabled: !session.cancelling
                    onClicked: session.cancel()
                }
                PrimaryButton {
                    objectName: "verificationDoneButton"
                    visible: !session.running
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    text: "完成"
                    onClicked: App.verification = null
                }
            }

            Rise {
                id: panelRise
                shown: reveal.shown
                delay: 0.04
                width: parent.width
                visible: session.running && session.currentFolder !== ""
                height: visible ? panel.height : 0
                Rectangle {
                    id: panel
                    objectName: "verificationPanel"
                    width: parent.width
                    height: panelColumn.implicitHeight + 24
                    radius: 8
                    color: Theme.surface
                    Column {
                        id: panelColumn
                        x: 12
                        y: 12
                        width: parent.width - 24
                        spacing: 6
                        Text {
                            objectName: "verificationFolder"
                            width: parent.width
                            text: session.currentFolder
                            font: Theme.mono(11)
                            color: Theme.chalk
                            elide: Text.ElideMiddle
                        }
                        FlowBar {
                            objectName: "verificationBar"
                            width: parent.width
                            height: 4
                            fraction: session.fraction
                            tint: Theme.amber
                            moving: false
                        }
                        Text {
                            objectName: "verificationStatus"
                            text: session.hasProgress ? "已复核 " + session.completedFiles + "/" + session.totalFiles + " 个文件"
                                                      : "正在读取哈希清单…"
                            font: Theme.text(12, Font.DemiBold)
                            color: Theme.chalk
                        }
                        Text {
                            objectName: "verificationCurrentPath"
                            visible: session.currentPath !== ""
                            width: parent.width
                            text: session.currentPath
                            font: Theme.mono(11)
                            color: Theme.dim
                            elide: Text.ElideMiddle
                        }
                    }
                }
            }

            Rise {
                shown: reveal.shown
                delay: 0.08
                width: parent.width
                height: parent.height - header.height - (panelRise.visible ? panelRise.height + 16 : 0) - 16
                ListView {
                    id: list
                    objectName: "verificationResults"
                    anchors.fill: parent
                    clip: true
                    spacing: 12
                    model: session.results
                    ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
                    delegate: Rectangle {
                        id: card
                        objectName: "verificationResult"
                        required property var modelData
                        readonly property string outcome: modelData.outcome
                        width: ListView.view.width
                        height: cardColumn.implicitHeight + 24
                        radius: 8
                        color: Theme.surface
                        Column {
                            id: cardColumn
                            x: 12
                            y: 12
                            width: parent.width - 24
                            spacing: 7
                            TextEdit {
                                objectName: "resultFolder"
                                width: parent.width
                                readOnly: true
                                selectByMouse: true
                                wrapMode: TextEdit.Wrap
                                text: card.modelData.folder
                                font: Theme.mono(11)
                                color: Theme.chalk
                            }
                            Text {
                                objectName: "resultVerdict"
                                visible: card.outcome !== "verified" || card.modelData.success
                                width: parent.width
                                wrapMode: Text.Wrap
                                font: Theme.text(12)
                                text: {
                                    switch (card.outcome) {
                                    case "verified": return "全部一致 ✓"
                                    case "failed": return card.modelData.message
                                    case "offline": return "未连接，未复核"
                                    default: return "已取消复核"
                                    }
                                }
                                color: card.outcome === "verified" ? Theme.good : card.outcome === "failed" ? Theme.bad : Theme.dim
                            }
                            Repeater {
                                model: card.outcome === "verified" && !card.modelData.success ? card.modelData.files : []
                                delegate: Column {
                                    required property var modelData
                                    objectName: "resultFile"
                                    width: cardColumn.width
                                    spacing: 3
                                    topPadding: 2
                                    bottomPadding: 2
                                    TextEdit {
                                        objectName: "resultFilePath"
                                        width: parent.width
                                        readOnly: true
                                        selectByMouse: true
                                        wrapMode: TextEdit.Wrap
                                        text: modelData.relativePath
                                        font: Theme.mono(11)
                                        color: Theme.chalk
                                    }
                                    Text {
                                        objectName: "resultFileLabel"
                                        text: modelData.label
                                        font: Theme.text(12)
                                        color: Theme.amber
                                    }
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}
