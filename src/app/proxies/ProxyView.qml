import QtQuick
import QtQuick.Controls.Basic
import Zelk
import "../qml/components"

// The screen of one proxy batch, as a page and as the sheet over the run screen: its progress
// while it runs, its results once the model stamps it finished. It keeps no copy of the batch:
// every change the model publishes shows at once. Without the batch it draws nothing.
Item {
    id: root
    objectName: "proxyView"
    property string batch
    // Handed down by the root view: the content rises in once the app lets it.
    property bool entered: true
    // The registered name of the sheet that shows this view, if one does: its own keys act
    // while that sheet is the top one.
    property string modalName: ""
    // The batch whose cancel confirmation is open; empty when none.
    property alias cancelSession: confirm.session

    readonly property var session: {
        const all = Proxies.batches
        if (!all || root.batch === "")
            return null
        const found = all[root.batch]
        return found === undefined ? null : found
    }
    readonly property bool finished: session !== null && session.finishedAt !== null && session.finishedAt !== undefined
    anchors.fill: parent

    // Two separate reveals: the results rise in afresh when the batch finishes.
    Loader {
        objectName: "proxyProgressLoader"
        anchors.fill: parent
        active: root.session !== null && !root.finished
        sourceComponent: progressView
    }
    Loader {
        objectName: "proxyResultsLoader"
        anchors.fill: parent
        active: root.session !== null && root.finished
        sourceComponent: completionView
    }

    ConfirmProxyCancellation {
        id: confirm
        onConfirmed: batch => Proxies.cancelBatch(batch)
    }

    // The column: at most 1100 wide, centred, at least 56 from each side.
    component Column1100: Item {
        default property alias content: inner.data
        property alias inner: inner
        Item {
            id: inner
            width: Math.min(1100, parent.width - 112)
            height: parent.height
            anchors.horizontalCenter: parent.horizontalCenter
        }
    }

    Component {
        id: progressView
        Reveal {
            id: reveal
            entered: root.entered
            readonly property var session: root.session
            property real now: Proxies.uptime()
            Timer {
                interval: 1000
                repeat: true
                running: true
                onTriggered: reveal.now = Proxies.uptime()
            }

            // Where the page is short (the default window, the sheet), the file list keeps room
            // for its heading and about four rows: the film gate gives way first, down to 0.6 of
            // its height, then the space above the header, down to 36.
            readonly property real listWanted: 190
            readonly property real shortBy: Math.max(0, 72 + headerBlock.height + 14 + 164 + 14 + listWanted + 14 + 44 + 22 - height)
            readonly property real gateScale: Math.max(0.6, (164 - shortBy) / 164)
            readonly property real topSpace: Math.max(36, 72 - Math.max(0, shortBy - 164 * 0.4))

            Column1100 {
                anchors.fill: parent
                Rise {
                    id: headerBlock
                    shown: reveal.shown
                    y: reveal.topSpace
                    width: parent.width
                    height: header.height
                    Column {
                        id: header
                        width: parent.width
                        spacing: 9
                        Item {
                            width: parent.width
                            height: percent.height
                            Column {
                                anchors.bottom: parent.bottom
                                anchors.bottomMargin: 14
                                spacing: 5
                                Eyebrow { objectName: "proxyEyebrow"; en: "PROXY"; zh: "生成代理"; color: Theme.amber }
                                Text {
                                    objectName: "proxyPresetLabel"
                                    text: Proxies.presetLabel(reveal.session.preset)
                                    font: Theme.mono(12)
                                    color: Theme.dim
                                }
                            }
                            BigPercentage {
                                id: percent
                                objectName: "proxyPercentage"
                                anchors.right: parent.right
                                fraction: Proxies.batchFraction(reveal.session)
                                size: 156
                                height: 118
                            }
                        }
                        FlowBar {
                            objectName: "proxyBar"
                            width: parent.width
                            height: 8
                            fraction: Proxies.batchFraction(reveal.session)
                            tint: Theme.amber
                            moving: reveal.session.current !== null && reveal.session.current !== undefined
                                    && reveal.session.cancelling !== true
                        }
                        Row {
                            spacing: 34
                            Fact {
                                objectName: "proxyFileCount"
                                value: Proxies.fileCount(reveal.session)
                                label: "文件"
                            }
                            Fact {
                                objectName: "proxyElapsed"
                                value: Proxies.elapsed(reveal.session, reveal.now)
                                label: "已用时"
                            }
                            Fact {
                                objectName: "proxyRemaining"
                                // Worked out again on every change of the batches and every tick.
                                value: (Proxies.batches, Proxies.remaining(Proxies.eta(root.batch, reveal.now)))
                                label: "预计剩余"
                            }
                        }
                    }
                }
                Rise {
                    id: gateBlock
                    shown: reveal.shown
                    delay: 0.06
                    y: headerBlock.y + headerBlock.height + 14
                    width: parent.width
                    height: 164 * reveal.gateScale
                    // The drawing follows the height; the captions keep their size.
                    FilmGate {
                        width: parent.width
                        height: parent.height
                        file: Proxies.gateFile(reveal.session)
                        progress: reveal.session.cancelling === true ? null : reveal.session.current
                        preset: reveal.session.preset
                    }
                }
                Rise {
                    shown: reveal.shown
                    delay: 0.12
                    y: gateBlock.y + gateBlock.height + 14
                    width: parent.width
                    height: Math.max(0, bottomBlock.y - 14 - y)
                    ProxyFileList {
                        anchors.fill: parent
                        session: reveal.session
                        finished: false
                    }
                }
                Rise {
                    id: bottomBlock
                    shown: reveal.shown
                    delay: 0.16
                    y: parent.height - 22 - height
                    width: parent.width
                    height: 44
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: "代理从备份盘读取，素材卡可以拔走"
                        font: Theme.text(11.5)
                        color: Theme.faint
                    }
                    Row {
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 10
                        GhostButton {
                            objectName: "cancelProxyButton"
                            anchors.verticalCenter: parent.verticalCenter
                            tint: Theme.chalk
                            text: reveal.session.cancelling === true ? "正在取消…" : "取消生成"
                            enabled: reveal.session.cancelling !== true
                            onClicked: root.cancelSession = reveal.session.id
                        }
                        PrimaryButton {
                            objectName: "proxyBackgroundButton"
                            anchors.verticalCenter: parent.verticalCenter
                            text: "在后台继续"
                            onClicked: Proxies.leave(reveal.session.id, "home", "")
                        }
                    }
                }
            }
        }
    }

    Component {
        id: completionView
        Reveal {
            id: reveal
            entered: root.entered
            readonly property var session: root.session
            readonly property var stamp: Proxies.stamp(session)

            function done() {
                Proxies.leave(session.id, "project", session.project)
            }
            Shortcut {
                sequences: ["Return", "Enter"]
                enabled: root.cancelSession === ""
                         && (!Look.modalOpen || (root.modalName !== "" && Look.topModal === root.modalName))
                onActivated: reveal.done()
            }

            Column1100 {
                id: frame
                anchors.fill: parent
                // Stamp, sheet and button, the sheet scrolling only when it can't fit.
                readonly property real padTop: 34
                readonly property real padBottom: 22
                readonly property real free: height - padTop - padBottom - titleRow.height - doneRow.height - 3 * 20
                readonly property real sheetHeight: Math.min(sheet.contentHeight, Math.max(0, free))
                readonly property real used: titleRow.height + sheetHeight + doneRow.height + 3 * 20

                Item {
                    id: titleRow
                    objectName: "proxyResultsTitle"
                    y: frame.padTop + Math.max(0, (frame.height - frame.padTop - frame.padBottom - frame.used) / 2)
                    width: parent.width
                    height: Math.max(stampItem.implicitHeight, lines.height)
                    Stamp {
                        id: stampItem
                        objectName: "proxyStamp"
                        anchors.verticalCenter: parent.verticalCenter
                        width: implicitWidth
                        height: implicitHeight
                        en: reveal.stamp.en
                        zh: reveal.stamp.zh
                        color: reveal.stamp.good ? Theme.good : Theme.amber
                        landed: reveal.shown
                        enSize: 40
                    }
                    Rise {
                        id: lines
                        shown: reveal.shown
                        delay: 0.2
                        anchors.left: stampItem.right
                        anchors.leftMargin: 26
                        anchors.verticalCenter: parent.verticalCenter
                        width: countLine.implicitWidth
                        height: countLine.implicitHeight + 6 + presetLine.implicitHeight
                        Text {
                            id: countLine
                            objectName: "proxyCountLine"
                            text: Proxies.countLine(reveal.session)
                            font: Theme.text(24, Font.Bold)
                            color: Theme.chalk
                        }
                        Text {
                            id: presetLine
                            objectName: "proxyResultsPreset"
                            y: countLine.implicitHeight + 6
                            text: Proxies.presetLabel(reveal.session.preset)
                            font: Theme.mono(12)
                            color: Theme.dim
                        }
                    }
                }
                Rise {
                    shown: reveal.shown
                    delay: 0.31
                    y: titleRow.y + titleRow.height + 20
                    width: parent.width
                    height: frame.sheetHeight
                    Flickable {
                        id: sheet
                        objectName: "proxyContactSheet"
                        anchors.fill: parent
                        contentWidth: width
                        contentHeight: cards.height + 8
                        clip: true
                        boundsBehavior: Flickable.StopAtBounds
                        interactive: contentHeight > height
                        ScrollBar.vertical: ScrollBar {
                            policy: sheet.contentHeight > sheet.height ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
                        }
                        Column {
                            id: cards
                            width: sheet.width
                            spacing: 22
                            Repeater {
                                model: reveal.session.jobs || []
                                delegate: Column {
                                    id: card
                                    required property var modelData
                                    width: cards.width
                                    spacing: 12
                                    ProxyCardHeader {
                                        width: parent.width
                                        batch: reveal.session.id
                                        job: card.modelData
                                        finished: true
                                        hasOutputs: Proxies.hasOutputs(reveal.session, card.modelData)
                                    }
                                    // Adaptive columns of 150 to 220, 12 apart; rows 14 apart.
                                    Grid {
                                        id: grid
                                        objectName: "proxyContactGrid"
                                        columns: Math.max(1, Math.floor((width + 12) / 162))
                                        readonly property real tileWidth: Math.min(220, (width - (columns - 1) * 12) / columns)
                                        width: parent.width
                                        columnSpacing: 12
                                        rowSpacing: 14
                                        Repeater {
                                            model: card.modelData.files || []
                                            delegate: ProxyTile {
                                                required property var modelData
                                                objectName: "proxyTile_" + modelData.relPath
                                                width: grid.tileWidth
                                                height: implicitHeight + 2
                                                file: modelData
                                                result: Proxies.resultFor(reveal.session, modelData)
                                                status: Proxies.rowStatus(result, null, false)
                                            }
                                        }
                                    }
                                }
                            }
                        }
                    }
                }
                Rise {
                    id: doneRow
                    shown: reveal.shown
                    delay: 0.39
                    y: Math.max(titleRow.y + titleRow.height + 20 + frame.sheetHeight + 20,
                                frame.height - frame.padBottom - height)
                    width: parent.width
                    height: 44
                    PrimaryButton {
                        objectName: "proxyDoneButton"
                        anchors.right: parent.right
                        text: "完成"
                        onClicked: reveal.done()
                    }
                }
            }
        }
    }
}
