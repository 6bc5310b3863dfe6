import QtQuick
import QtQuick.Controls.Basic
import Zelk
import "../qml/components"
import "../runs"
import "../history"
import "../proxies"
import "../setup"

// One project: its name, totals and drives, and every card copied into it (here and
// elsewhere) by day. Local rows offer a one-card report and deleting the record.
Item {
    id: page
    objectName: "projectView"
    property string name
    // Handed down by the root view: the content rises in once the app lets it.
    property bool entered: true

    property var pendingDelete: null
    property string sharing: ""

    readonly property var summary: (Projects.summaries.count, Projects.summary(name)
                                    || ({ name: name, cards: [], cloud: [], totalBytes: 0, fileCount: 0, failedCount: 0 }))
    readonly property var localCards: summary.cards || []
    // Read again when the book changes or a drive folder comes or goes: a drive's pill shows
    // whether it is plugged in and its folder there.
    readonly property var book: {
        const b = Projects.book.count
        const v = Projects.drivesShown
        return Projects.project(name)
    }
    readonly property bool inBook: book !== undefined && book !== null
    readonly property var drives: inBook && book.settings && book.settings.drives ? book.settings.drives : []

    anchors.fill: parent
    onPendingDeleteChanged: pendingDelete !== null ? deleteConfirm.open() : deleteConfirm.close()
    onSharingChanged: sharing !== "" ? shareSheet.open() : shareSheet.close()

    HistoryActions { id: history }
    ProxyWork { id: proxyWork }
    DriveActions { id: setupDrives }

    ProjectRules { id: rules }
    ProjectEntries {
        id: entries
        projects: Projects
        name: page.name
    }

    function isProxying(record) {
        return proxyWork.isProxying(record.id)
    }
    function confirmDelete() {
        const record = pendingDelete
        pendingDelete = null
        // Once the record is out, a project left without entries gives way to home; the model
        // refuses while the card's proxies run, and the record stays and so does the page.
        if (record)
            history.deleteFromProject(record, page.name)
    }

    Reveal {
        id: reveal
        entered: page.entered
        anchors.fill: parent

        // Only the entries near the visible part of the page are made.
        ListView {
            id: scroll
            objectName: "projectScroll"
            anchors.fill: parent
            readonly property real columnWidth: Math.min(1000, width - 112)
            readonly property real columnX: (width - columnWidth) / 2
            topMargin: 36
            bottomMargin: 36
            spacing: 10
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
            model: entries

            header: Column {
                x: scroll.columnX
                width: scroll.columnWidth
                bottomPadding: 10
                spacing: 10
                Rise {
                    shown: reveal.shown
                    delay: 0
                    width: scroll.columnWidth
                    Item {
                        width: scroll.columnWidth
                        height: Math.max(titleColumn.implicitHeight, newCardButton.implicitHeight)
                        Column {
                            id: titleColumn
                            anchors.bottom: parent.bottom
                            width: parent.width - buttons.width - 10
                            spacing: 8
                            Eyebrow { en: "PROD."; zh: "项目"; color: Theme.amber }
                            Text {
                                objectName: "projectTitle"
                                width: parent.width
                                text: page.name === "" ? "未命名项目" : page.name
                                elide: Text.ElideRight
                                font: Theme.text(32, Font.Bold)
                                color: Theme.chalk
                            }
                        }
                        Row {
                            id: buttons
                            anchors.right: parent.right
                            anchors.bottom: parent.bottom
                            spacing: 10
                            GhostButton {
                                objectName: "exportReportButton"
                                visible: page.localCards.length > 0
                                implicitHeight: 44
                                text: "导出报告"
                                symbol: "doc.richtext"
                                tint: Theme.chalk
                                tip: "导出本机拷卡记录的报告"
                                onClicked: history.exportCards(page.name, page.localCards)
                            }
                            GhostButton {
                                objectName: "shareButton"
                                visible: page.inBook
                                readonly property bool shared: page.inBook && page.book.shared === true
                                implicitHeight: 44
                                text: shared ? rules.badgeCount(page.book) + " 人" : "共享"
                                symbol: shared ? "person.2.fill" : "person.badge.plus"
                                tint: Theme.chalk
                                tip: shared ? "邀请码和成员" : "让别的 DIT 加入这个项目"
                                onClicked: page.sharing = page.book.id
                            }
                            PrimaryButton {
                                id: newCardButton
                                objectName: "newCardButton"
                                text: "拷新卡"
                                symbol: "plus"
                                onClicked: Projects.chooseProject(page.name, [])
                            }
                        }
                    }
                }

                Rise {
                    shown: reveal.shown
                    delay: 0.06
                    width: scroll.columnWidth
                    Item {
                        width: scroll.columnWidth
                        height: facts.implicitHeight + 12 + 16 + 1 + 8
                        Row {
                            id: facts
                            objectName: "projectFacts"
                            y: 12
                            spacing: 34
                            Fact { objectName: "cardsFact"; value: String(Projects.cardCount(page.summary)); label: "张卡" }
                            Fact { value: Fmt.bytes(page.summary.totalBytes || 0); label: "素材" }
                            Fact { value: String(page.summary.fileCount || 0); label: "个文件" }
                            Fact {
                                objectName: "failedFact"
                                visible: (page.summary.failedCount || 0) >= 1
                                value: String(page.summary.failedCount || 0)
                                label: "张未通过"
                                color: Theme.bad
                            }
                            Row {
                                objectName: "drivePills"
                                visible: page.drives.length > 0
                                anchors.verticalCenter: parent.verticalCenter
                                spacing: 6
                                Repeater {
                                    model: page.drives.slice(0, 4)
                                    delegate: Rectangle {
                                        required property var modelData
                                        objectName: "drivePill"
                                        readonly property bool mounted: modelData.mountedURL !== undefined && modelData.mountedURL !== null
                                                                        && modelData.mountedURL !== ""
                                        // A plugged drive whose folder is gone says so; it is not away.
                                        readonly property bool answering: setupDrives.answers(modelData)
                                        readonly property string tip: !answering ? setupDrives.silentAside(modelData.label || modelData.volume)
                                                                      : (modelData.label || modelData.volume)
                                                                        + (!mounted && modelData.plugged === true ? "（" + setupDrives.missingDriveTag(true) + "）" : "")
                                        height: 22
                                        width: pill.implicitWidth + 16
                                        radius: 11
                                        color: "transparent"
                                        border.color: Theme.line
                                        Row {
                                            id: pill
                                            x: 8
                                            anchors.verticalCenter: parent.verticalCenter
                                            spacing: 4
                                            Symbol {
                                                objectName: "drivePillSymbol"
                                                anchors.verticalCenter: parent.verticalCenter
                                                name: mounted ? "externaldrive.fill" : "externaldrive"
                                                size: 11
                                                color: mounted ? Theme.dim : Theme.faint
                                            }
                                            Text {
                                                anchors.verticalCenter: parent.verticalCenter
                                                text: modelData.volume
                                                font: Theme.text(11, Font.Medium)
                                                color: mounted ? Theme.dim : Theme.faint
                                            }
                                            Text {
                                                objectName: "drivePillNotAnswering"
                                                visible: !answering
                                                anchors.verticalCenter: parent.verticalCenter
                                                text: setupDrives.silentTag()
                                                font: Theme.text(11)
                                                color: Theme.bad
                                            }
                                        }
                                        HoverHandler { id: pillHover }
                                        ToolTip.text: tip
                                        ToolTip.visible: pillHover.hovered
                                        ToolTip.delay: 600
                                    }
                                }
                            }
                        }
                        Rectangle {
                            y: facts.y + facts.implicitHeight + 16
                            width: parent.width
                            height: 1
                            color: Theme.line
                        }
                    }
                }
            }

            delegate: Column {
                id: entry
                required property string entryId
                required property bool isLocal
                required property var record
                required property var cloud
                required property string dayTitle
                required property string dayDetail
                required property int index
                x: scroll.columnX
                width: scroll.columnWidth
                spacing: 10

                Rise {
                    visible: entry.dayTitle !== ""
                    shown: reveal.shown
                    delay: 0.1 + 0.05 * Math.min(entry.index, 8)
                    width: scroll.columnWidth
                    Row {
                        objectName: "dayHeading"
                        readonly property real gapAbove: entry.index === 0 ? 0 : 14
                        topPadding: gapAbove
                        leftPadding: 2
                        spacing: 8
                        Text {
                            id: dayTitle
                            objectName: "dayTitle"
                            text: entry.dayTitle
                            font: Theme.figure(15, 0.6)
                            color: Theme.chalk
                        }
                        Text {
                            objectName: "dayDetail"
                            anchors.baseline: dayTitle.baseline
                            text: entry.dayDetail
                            font: Theme.text(11)
                            color: Theme.faint
                        }
                    }
                }
                Rise {
                    shown: reveal.shown
                    delay: 0.12 + 0.05 * Math.min(entry.index, 8)
                    width: scroll.columnWidth
                    Loader {
                        width: scroll.columnWidth
                        sourceComponent: entry.isLocal ? localRow : cloudRow
                    }
                }
                Component {
                    id: localRow
                    Item {
                        width: scroll.columnWidth
                        implicitHeight: resultRow.implicitHeight
                        CardResultRow {
                            id: resultRow
                            width: parent.width
                            record: entry.record
                            showEject: false
                            showActions: true
                            timeOnly: true
                        }
                        MouseArea {
                            objectName: "localRowMenuArea"
                            anchors.fill: parent
                            acceptedButtons: Qt.RightButton
                            onClicked: mouse => recordMenu.popup()
                        }
                        ModalRegistration { name: "recordMenu"; up: recordMenu.visible }
                        Menu {
                            id: recordMenu
                            objectName: "recordMenu"
                            MenuItem {
                                objectName: "exportOneItem"
                                text: "只导出这张卡的报告"
                                onTriggered: history.exportCards(rules.cardReportTitle(entry.record), [entry.entryId])
                            }
                            MenuItem {
                                objectName: "deleteRecordItem"
                                text: "删除这条记录…"
                                enabled: !page.isProxying(entry.record)
                                onTriggered: page.pendingDelete = entry.record
                            }
                        }
                    }
                }
                Component {
                    id: cloudRow
                    CloudCardRow { width: scroll.columnWidth; record: entry.cloud }
                }
            }

            footer: Item {
                x: scroll.columnX
                width: scroll.columnWidth
                height: footnoteRise.visible ? footnoteRise.height + 10 : 0
                Rise {
                    id: footnoteRise
                    y: 10
                    visible: page.localCards.length > 0
                    shown: reveal.shown
                    delay: 0.3
                    width: scroll.columnWidth
                    Text {
                        objectName: "projectFootnote"
                        topPadding: 8
                        text: "右键本机记录可单独导出报告或删除记录。已备份的素材会保留。"
                        font: Theme.text(11)
                        color: Theme.faint
                    }
                }
            }
        }
    }

    ModalRegistration { name: "shareSheet"; up: shareSheet.visible }
    ModalRegistration { name: "deleteConfirm"; up: deleteConfirm.visible }

    // The share sheet, while `sharing` names a project; any way it closes clears it.
    Popup {
        id: shareSheet
        objectName: "shareSheetPopup"
        anchors.centerIn: parent
        modal: true
        padding: 0
        closePolicy: Popup.NoAutoClose
        onClosed: page.sharing = ""
        background: Rectangle { color: Theme.surface; radius: 12; border.color: Theme.line }
        contentItem: Loader {
            active: page.sharing !== ""
            sourceComponent: ProjectShareSheet {
                projectID: page.sharing
                onClose: page.sharing = ""
            }
        }
    }

    Dialog {
        id: deleteConfirm
        objectName: "deleteConfirm"
        anchors.centerIn: parent
        width: 380
        modal: true
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        padding: 20
        onClosed: page.pendingDelete = null
        background: Rectangle { color: Theme.raised; radius: 12; border.color: Theme.line }
        Column {
            width: parent.width
            spacing: 8
            Text {
                objectName: "deleteConfirmTitle"
                width: parent.width
                wrapMode: Text.Wrap
                text: "删除这条拷卡记录？"
                font: Theme.text(14, Font.DemiBold)
                color: Theme.chalk
            }
            Text {
                width: parent.width
                wrapMode: Text.Wrap
                text: "只删除历史记录和缩略图，备份的素材文件不受影响。"
                font: Theme.text(12)
                color: Theme.dim
            }
        }
        // The buttons sit as far below the message as from the dialog's edges, the
        // destructive one marked in red as the quit check marks its own.
        footer: Item {
            implicitHeight: deleteButtons.implicitHeight + 20
            Row {
                id: deleteButtons
                anchors.right: parent.right
                anchors.rightMargin: 20
                anchors.top: parent.top
                spacing: 8
                GhostButton {
                    objectName: "deleteCancelButton"
                    text: "取消"
                    onClicked: deleteConfirm.close()
                }
                GhostButton {
                    objectName: "deleteConfirmButton"
                    text: "删除记录"
                    tint: Theme.bad
                    outline: Theme.alpha(Theme.bad, 0.6)
                    onClicked: page.confirmDelete()
                }
            }
        }
    }
}
