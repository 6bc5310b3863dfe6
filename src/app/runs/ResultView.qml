import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Zelk
import "../qml/components"
import "../history"
import "../proxies"
import "../setup"

// The verdict of a finished run: a stamp, a heading, one note per card error, one row per
// card record, the clips of a lone record, and the buttons that export, eject and close (or
// lead on to the proxies). The first showing of a run opens with the finish splash.
Item {
    id: root
    objectName: "resultView"
    property var run

    readonly property var results: run && run.results ? run.results : []
    readonly property var errors: run && run.errors ? run.errors : []
    readonly property bool allGood: run ? run.allGood === true : false
    readonly property bool onlyUnsaved: run ? run.onlyUnsaved === true : false
    readonly property string unsavedWhy: run && run.unsavedWhy ? run.unsavedWhy : ""
    readonly property bool redistribution: run ? run.redistribution === true : false
    readonly property int cardCount: run && run.cards ? run.cards.rowCount() : 0
    readonly property var ejectable: {
        drives.volumeCount   // asked again whenever the volume list changes
        return Runs.ejectable(redistribution, results)
    }
    readonly property bool followUpArmed: proxyFollowUp.armed

    property bool splash: false
    property bool splashPlayed: false
    property bool landed: false
    property bool shown: false

    anchors.fill: parent

    ProxyFollowUp { id: proxyFollowUp }
    HistoryActions { id: reports }
    DriveActions { id: drives }

    Component.onCompleted: {
        const splashing = !Look.reduceMotion && results.length > 0 && !redistribution && Runs.claimSplash(results[0].id)
        contentLoader.asynchronous = splashing
        contentLoader.active = true
        if (Look.reduceMotion) {
            landed = true
            shown = true
        } else if (splashing) {
            splash = true
            splashPlayed = true
            splashTimer.start()
        } else {
            settleTimer.start()
        }
    }
    Timer {
        id: splashTimer
        interval: 1550
        onTriggered: {
            root.splash = false
            fade.start()
            settleTimer.start()
        }
    }
    // The splash fades out as the content fades in.
    property real fadeIn: 0
    NumberAnimation {
        id: fade
        target: root
        property: "fadeIn"
        to: 1
        duration: 250
        easing.type: Easing.OutQuad
    }
    Timer {
        id: settleTimer
        interval: 180
        onTriggered: {
            root.landed = true
            root.shown = true
        }
    }

    function ejectAll() {
        // The list as it stands now; a refusal does not stop the next.
        const urls = ejectable.slice()
        for (let i = 0; i < urls.length; ++i)
            drives.eject(urls[i])
    }
    function finish() {
        if (followUpArmed)
            proxyFollowUp.begin()
        else
            Look.dismissRun()
    }

    Shortcut {
        sequences: ["Return", "Enter"]
        enabled: !root.splash && !Look.modalOpen
        onActivated: root.finish()
    }

    Item {
        id: content
        objectName: "resultContent"
        anchors.fill: parent
        anchors.leftMargin: 56
        anchors.rightMargin: 56
        // Hidden at once for the splash; faded in as it goes.
        opacity: root.splashPlayed ? root.fadeIn : 1
        enabled: !root.splash

        // Behind the splash the content is built a piece at a time between frames: the splash
        // tells the verdict at once, and the window never waits for the whole page.
        Loader {
            id: contentLoader
            anchors.fill: parent
            active: false
            sourceComponent: Item {
                Flickable {
                    id: scroller
                    anchors.top: parent.top
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.bottom: buttonRise.top
                    clip: true
                    contentWidth: width
                    contentHeight: Math.max(height, column.implicitHeight + 48)
                    boundsBehavior: Flickable.StopAtBounds
                    ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

                    Column {
                        id: column
                        width: scroller.width
                        y: Math.max(24, (scroller.height - implicitHeight) / 2)
                        spacing: 0

                        Row {
                            spacing: 26
                            Stamp {
                                id: stamp
                                objectName: "resultStamp"
                                anchors.verticalCenter: parent.verticalCenter
                                en: root.allGood ? "VERIFIED" : root.onlyUnsaved ? "UNSAVED" : "FAILED"
                                zh: root.allGood ? "校验通过" : root.onlyUnsaved ? "记录未保存" : "未通过"
                                color: root.allGood ? Theme.good : root.onlyUnsaved ? Theme.amber : Theme.bad
                                landed: root.landed
                                enSize: 46
                            }
                            Rise {
                                anchors.verticalCenter: parent.verticalCenter
                                shown: root.shown
                                delay: 0.3
                                width: column.width - stamp.width - 26
                                height: heading.implicitHeight
                                Column {
                                    id: heading
                                    width: parent.width
                                    spacing: 6
                                    Text {
                                        objectName: "resultTitle"
                                        text: Runs.title(root.redistribution, root.allGood, root.cardCount, root.onlyUnsaved)
                                        font: Theme.text(24, Font.Bold)
                                        color: Theme.chalk
                                    }
                                    Text {
                                        objectName: "resultSubtitle"
                                        width: parent.width
                                        wrapMode: Text.Wrap
                                        text: Runs.subtitle(root.redistribution, root.allGood, root.onlyUnsaved, root.unsavedWhy)
                                        font: Theme.text(13)
                                        color: Theme.dim
                                    }
                                }
                            }
                        }
                        Item { width: 1; height: 26 }

                        Column {
                            width: column.width
                            spacing: 10
                            Repeater {
                                model: root.errors
                                delegate: Rectangle {
                                    required property string modelData
                                    objectName: "errorNote"
                                    width: column.width
                                    height: noteRow.implicitHeight + 26
                                    radius: 9
                                    color: Theme.alpha(Theme.bad, 0.1)
                                    Row {
                                        id: noteRow
                                        x: 13
                                        y: 13
                                        width: parent.width - 26
                                        spacing: 6
                                        Symbol {
                                            name: "xmark.octagon.fill"
                                            size: 12.5
                                            color: Theme.bad
                                        }
                                        Text {
                                            objectName: "errorNoteText"
                                            width: parent.width - 19
                                            wrapMode: Text.Wrap
                                            text: modelData
                                            font: Theme.text(12.5)
                                            color: Theme.bad
                                        }
                                    }
                                }
                            }
                            Repeater {
                                model: root.results
                                delegate: Rise {
                                    required property var modelData
                                    required property int index
                                    objectName: "resultRowRise"
                                    shown: root.shown
                                    delay: Runs.rowDelay(index)
                                    width: column.width
                                    height: row.implicitHeight
                                    CardResultRow {
                                        id: row
                                        width: parent.width
                                        record: modelData
                                        showEject: false
                                        showActions: false
                                        timeOnly: false
                                    }
                                }
                            }
                        }

                        Loader {
                            active: root.results.length === 1
                            width: column.width
                            sourceComponent: Item {
                                width: column.width
                                height: stripRise.height + 18
                                Rise {
                                    id: stripRise
                                    objectName: "clipStripRise"
                                    y: 18
                                    shown: root.shown
                                    delay: 0.6
                                    width: parent.width
                                    height: strip.implicitHeight
                                    ClipStrip {
                                        id: strip
                                        width: parent.width
                                        record: root.results[0]
                                    }
                                }
                            }
                        }
                    }
                }

                Rise {
                    id: buttonRise
                    objectName: "resultButtons"
                    anchors.bottom: parent.bottom
                    anchors.left: parent.left
                    anchors.right: parent.right
                    height: buttons.implicitHeight + 44
                    shown: root.shown
                    delay: 0.7
                    RowLayout {
                        id: buttons
                        anchors.left: parent.left
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 10
                        GhostButton {
                            objectName: "exportRunReportButton"
                            visible: root.results.length > 0
                            text: "导出本次报告"
                            symbol: "doc.richtext"
                            onClicked: reports.exportCards(root.results[0].projectName, root.results)
                        }
                        GhostButton {
                            objectName: "exportProjectReportButton"
                            visible: root.results.length > 0
                            text: "导出整个项目的报告"
                            symbol: "doc.on.doc"
                            onClicked: reports.exportProject(root.results[0].projectName)
                        }
                        Item { Layout.fillWidth: true }
                        GhostButton {
                            objectName: "ejectButton"
                            visible: root.ejectable.length > 0
                            text: Runs.ejectLabel(root.ejectable.length)
                            symbol: "eject"
                            onClicked: root.ejectAll()
                        }
                        GhostButton {
                            objectName: "skipProxiesButton"
                            visible: root.followUpArmed
                            text: "暂不生成"
                            onClicked: proxyFollowUp.skip()
                        }
                        PrimaryButton {
                            objectName: "doneButton"
                            visible: !root.followUpArmed
                            text: "完成"
                            onClicked: Look.dismissRun()
                        }
                        PrimaryButton {
                            id: proxiesButton
                            objectName: "startProxiesButton"
                            visible: root.followUpArmed
                            text: "下一步：生成代理"
                            Accessible.name: text
                            implicitWidth: proxiesRow.implicitWidth + leftPadding + rightPadding
                            contentItem: Row {
                                id: proxiesRow
                                spacing: 10
                                Text {
                                    anchors.verticalCenter: parent.verticalCenter
                                    text: proxiesButton.text
                                    font: proxiesButton.font
                                    color: proxiesButton.ink
                                }
                                Loader {
                                    anchors.verticalCenter: parent.verticalCenter
                                    active: root.followUpArmed
                                    sourceComponent: ProxyCountdownRing { followUp: proxyFollowUp.followUp }
                                }
                            }
                            onClicked: proxyFollowUp.begin()
                        }
                    }
                }
            }
        }
    }

    Loader {
        objectName: "finishSplashLoader"
        anchors.fill: parent
        active: root.splashPlayed
        sourceComponent: FinishSplash {
            good: root.allGood
            opacity: 1 - root.fadeIn
            visible: opacity > 0
        }
    }
}
