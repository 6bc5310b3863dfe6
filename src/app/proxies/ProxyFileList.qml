import QtQuick
import QtQuick.Controls.Basic
import Zelk
import "../qml/components"

// Every card and file of a batch, the card headings pinned while their rows scroll under
// them. While the batch runs, the file being converted is kept in the middle.
Rectangle {
    id: root
    objectName: "proxyFileList"
    property var session: ({})
    property bool finished: false

    readonly property var rows: Proxies.listRows(session)
    readonly property int currentRow: Proxies.currentRow(session)
    readonly property string currentKey: currentRow < 0 ? "" : Proxies.fileKey(rows[currentRow].file)

    radius: 10
    color: Theme.surface
    clip: true

    // Only when the current file changes, after its row exists.
    onCurrentKeyChanged: Qt.callLater(follow)
    Component.onCompleted: Qt.callLater(follow)
    function follow() {
        if (finished || currentRow < 0 || currentRow >= list.count)
            return
        const from = list.contentY
        list.positionViewAtIndex(currentRow, ListView.Center)
        const to = list.contentY
        if (Look.reduceMotion || from === to)
            return
        list.contentY = from
        scroll.to = to
        scroll.restart()
    }
    NumberAnimation {
        id: scroll
        target: list
        property: "contentY"
        duration: 240
        easing.type: Easing.OutCubic
    }

    ListView {
        id: list
        objectName: "proxyFileListView"
        anchors.fill: parent
        anchors.leftMargin: 14
        anchors.rightMargin: 14
        model: root.rows
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
        section.property: "section"
        section.labelPositioning: ViewSection.InlineLabels | ViewSection.CurrentLabelAtStart
        section.delegate: Rectangle {
            required property string section
            readonly property var job: root.session.jobs ? root.session.jobs[Number(section)] : ({})
            width: ListView.view.width
            height: header.implicitHeight
            color: Theme.surface
            z: 2
            ProxyCardHeader {
                id: header
                width: parent.width
                batch: root.session.id || ""
                job: parent.job
                finished: root.finished
                hasOutputs: root.finished && Proxies.hasOutputs(root.session, parent.job)
            }
        }
        delegate: Column {
            id: rowItem
            required property var modelData
            required property int index
            readonly property bool hasFile: modelData.file !== null && modelData.file !== undefined
            objectName: hasFile ? "proxyRow_" + modelData.file.relPath : "proxyRowEmpty"
            width: ListView.view.width
            Rectangle {
                visible: rowItem.hasFile
                width: parent.width
                height: 1
                color: Theme.line
            }
            ProxyFileRow {
                visible: rowItem.hasFile
                width: parent.width
                height: visible ? implicitHeight : 0
                file: rowItem.hasFile ? rowItem.modelData.file : ({})
                result: rowItem.hasFile ? Proxies.resultFor(root.session, rowItem.modelData.file) : null
                fraction: rowItem.hasFile ? Proxies.fractionFor(root.session, rowItem.modelData.file) : null
                cancelling: root.session.cancelling === true
            }
            // A hairline closes every card but the last.
            Rectangle {
                readonly property bool lastOfCard: rowItem.index + 1 >= root.rows.length
                    || root.rows[rowItem.index + 1].job !== rowItem.modelData.job
                visible: rowItem.hasFile && lastOfCard && rowItem.index + 1 < root.rows.length
                width: parent.width
                height: 1
                color: Theme.line
            }
        }
    }
}
