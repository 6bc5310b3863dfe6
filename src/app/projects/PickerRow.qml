import QtQuick
import QtQuick.Controls.Basic
import Zelk
import "../qml/components"

// One row of the project picker, 54 high: the row that creates a project from the typed name,
// or an existing project with what was copied into it, its drives and its shared badge. The
// picker gives the highlight and the action.
AbstractButton {
    id: row
    required property var rowData   // {kind, name, id}
    property bool highlighted: false
    property ProjectRules rules

    readonly property bool creating: rowData.kind === "create"
    readonly property var summary: (Projects.summaries.count, Projects.summary(rowData.name) || null)
    // Read again whenever the book changes.
    readonly property var project: (Projects.book.count, Projects.drivesShown, creating ? null : Projects.project(rowData.name))
    readonly property bool shared: project !== null && project !== undefined && project.shared === true
    readonly property var members: shared && project.members ? project.members : []

    implicitHeight: 54
    hoverEnabled: true
    Accessible.role: Accessible.Button
    Accessible.name: creating ? titleText.text : rowData.name
    Accessible.selected: highlighted

    background: Rectangle {
        radius: 9
        color: row.highlighted ? Theme.alpha(Theme.raised, 0.8) : "transparent"
    }

    contentItem: Item {
        Rectangle {
            id: bar
            objectName: "pickerRowBar"
            anchors.verticalCenter: parent.verticalCenter
            width: 3
            height: 26
            radius: 1.5
            color: Theme.amber
            opacity: row.highlighted ? 1 : 0
        }
        Rectangle {
            id: plus
            visible: row.creating
            x: bar.width + 12
            anchors.verticalCenter: parent.verticalCenter
            width: 26
            height: 26
            radius: 13
            color: Theme.amber
            Symbol { anchors.centerIn: parent; name: "plus"; size: 12; color: Theme.cardInk }
        }
        Column {
            anchors.verticalCenter: parent.verticalCenter
            x: row.creating ? plus.x + plus.width + 12 : bar.width + 12
            width: (badge.visible ? badge.x - 12 : parent.width - 12) - x
            spacing: 3
            Text {
                id: titleText
                objectName: "pickerRowTitle"
                width: parent.width
                text: row.creating ? "新建「" + row.rowData.name + "」" : row.rowData.name
                elide: Text.ElideRight
                maximumLineCount: 1
                font: Theme.text(15, Font.Bold)
                color: Theme.chalk
            }
            Text {
                objectName: "pickerRowDetail"
                width: parent.width
                text: row.creating ? "备份盘上会建一个同名文件夹"
                                   : row.rules ? row.rules.detail(row.summary, row.project) : ""
                elide: row.creating ? Text.ElideNone : Text.ElideRight
                wrapMode: row.creating ? Text.Wrap : Text.NoWrap
                maximumLineCount: row.creating ? 100 : 1
                font: Theme.text(11)
                color: Theme.faint
            }
        }
        Row {
            id: badge
            objectName: "sharedBadge"
            visible: row.shared
            anchors.right: parent.right
            anchors.rightMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            spacing: 4
            readonly property string tip: row.members.map(m => m.name).join("、")
            Accessible.role: Accessible.StaticText
            Accessible.name: "共享，" + row.members.length + " 人"
            Symbol { anchors.verticalCenter: parent.verticalCenter; name: "person.2.fill"; size: 10; color: Theme.dim }
            Text {
                objectName: "sharedBadgeCount"
                anchors.verticalCenter: parent.verticalCenter
                topPadding: 2
                text: row.rules ? row.rules.badgeCount(row.project) : ""
                font: Theme.figure(14)
                color: Theme.dim
            }
            HoverHandler { id: badgeHover }
            ToolTip.text: badge.tip
            ToolTip.visible: badgeHover.hovered && badge.tip !== ""
            ToolTip.delay: 600
        }
    }
}
