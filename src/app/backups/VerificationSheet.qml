import QtQuick
import QtQuick.Controls.Basic
import Zelk
import "../qml/components"

// Re-verifies the backup folders of one request and shows each folder's verdict. The work is
// the session's; the sheet only shows it. It writes nothing to the model but closing:
// "完成" clears the request. While it runs it can't be closed, and Esc cancels.
Item {
    id: root
    objectName: "verificationContent"
    property var request
    readonly property bool running: session.running
    // The result cards, a row per piece (VerificationSession.rows).
    readonly property var rows: session.rows

    anchors.fill: parent

    VerificationSession {
        id: session
        objectName: "verificationSession"
        backups: Backups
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
        onActivated: Backups.verification = null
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
                    onClicked: Backups.verification = null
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
                            id: verificationStatus
                            objectName: "verificationStatus"
                            // A drive that keeps silent says so, by the name the drives' listing
                            // gives it as it falls silent; cancelling then ends at once.
                            property string silence: ""
                            Connections {
                                target: session
                                function onStateChanged() {
                                    verificationStatus.silence = session.silent ? Backups.silenceOf(session.currentFolder) : ""
                                }
                            }
                            text: session.silent ? silence
                                : session.hasProgress ? "已复核 " + session.completedFiles + "/" + session.totalFiles + " 个文件"
                                : "正在读取哈希清单…"
                            font: Theme.text(12, Font.DemiBold)
                            color: session.silent ? Theme.amber : Theme.chalk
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
                    // One row per piece of a card: its folder, then its verdict or one row per
                    // file that did not match, then its foot; only the rows in view are built.
                    model: root.rows
                    ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
                    delegate: Item {
                        id: piece
                        required property var modelData
                        readonly property string kind: modelData.kind
                        width: ListView.view.width
                        height: kind === "foot" ? 12 + 12 : body.implicitHeight + (kind === "head" ? 12 : 7)
                        // The card's ground: rounded only at its top and bottom pieces.
                        Item {
                            width: parent.width
                            height: piece.kind === "foot" ? 12 : parent.height
                            clip: true
                            Rectangle {
                                width: parent.width
                                y: piece.kind === "foot" ? -8 : 0
                                height: piece.kind === "head" || piece.kind === "foot" ? parent.height + 8 : parent.height
                                radius: piece.kind === "head" || piece.kind === "foot" ? 8 : 0
                                color: Theme.surface
                            }
                        }
                        Loader {
                            id: body
                            x: 12
                            y: piece.kind === "head" ? 12 : 7
                            width: parent.width - 24
                            sourceComponent: piece.kind === "head" ? headPiece : piece.kind === "verdict" ? verdictPiece
                                                                                 : piece.kind === "file" ? filePiece : null
                            property var entry: piece.modelData
                        }
                    }
                }
                Component {
                    id: headPiece
                    TextEdit {
                        objectName: "resultFolder"
                        readOnly: true
                        selectByMouse: true
                        wrapMode: TextEdit.Wrap
                        text: parent.entry.folder
                        font: Theme.mono(11)
                        color: Theme.chalk
                    }
                }
                Component {
                    id: verdictPiece
                    Text {
                        objectName: "resultVerdict"
                        wrapMode: Text.Wrap
                        font: Theme.text(12)
                        text: parent.entry.text
                        color: parent.entry.tone === "good" ? Theme.good : parent.entry.tone === "bad" ? Theme.bad : Theme.dim
                    }
                }
                Component {
                    id: filePiece
                    Column {
                        objectName: "resultFile"
                        spacing: 3
                        topPadding: 2
                        bottomPadding: 2
                        TextEdit {
                            objectName: "resultFilePath"
                            width: parent.width
                            readOnly: true
                            selectByMouse: true
                            wrapMode: TextEdit.Wrap
                            text: parent.parent.entry.relativePath
                            font: Theme.mono(11)
                            color: Theme.chalk
                        }
                        Text {
                            objectName: "resultFileLabel"
                            text: parent.parent.entry.label
                            font: Theme.text(12)
                            color: Theme.amber
                        }
                    }
                }
            }
        }
    }
}
