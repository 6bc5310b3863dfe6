import QtQuick
import QtQuick.Controls.Basic
import Zelk
import "../qml/components"
import "../settings"

// The set-up page's right pane: the chosen backups, the current project's drives that are not
// plugged in, the drives on offer, a warning with a single backup, any other folder, and a
// drop target over the whole pane.
Item {
    id: pane
    objectName: "destPane"
    // The page's hover flag of the add button.
    property bool addDestinationHover: false

    // What the pane asks of the projects, handed in by the page.
    property QtObject projects
    readonly property var currentProject: projects ? projects.project(copyChoices.projectName) : null
    readonly property string projectFolderName: currentProject ? Sources.layout.projectFolderName(currentProject.name) : ""
    implicitWidth: 320
    implicitHeight: column.implicitHeight

    CopyChoicesForSetup { id: copyChoices }

    Column {
        id: column
        width: parent.width
        spacing: 16

        Eyebrow {
            objectName: "destCaption"
            en: "TO"
            zh: "备份到"
            color: Theme.amber
        }

        Column {
            objectName: "destRows"
            width: parent.width
            spacing: 10
            // Rows fade in where they are added; the rows below slide down to make room.
            add: Transition {
                enabled: !Look.reduceMotion
                NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 250; easing.type: Easing.OutCubic }
            }
            move: Transition {
                enabled: !Look.reduceMotion
                NumberAnimation { property: "y"; duration: Motion.settleDuration; easing.type: Easing.BezierSpline; easing.bezierCurve: Motion.settle }
                NumberAnimation { property: "opacity"; to: 1; duration: 200 }
            }

            Repeater {
                model: Sources.destinations
                delegate: DestRow {
                    required property var model
                    required property int index
                    objectName: "destRow" + index
                    width: pane.width
                    url: model.url
                }
            }
            Repeater {
                id: missingRows
                // Asked again whenever a drive comes or goes or a folder is found gone: a drive
                // plugged in leaves this list, a folder deleted from a drive joins it.
                model: pane.currentProject ? pane.projects.missingDrives(pane.currentProject) : []
                delegate: MissingDriveRow {
                    required property var modelData
                    required property int index
                    objectName: "missingDrive" + index
                    width: pane.width
                    drive: modelData
                }
            }
            Repeater {
                model: Sources.driveSuggestions
                // A drive or two plugged in are made at once; a burst of drives is made across
                // frames, each row holding its place meanwhile, so the window never waits for
                // thirty rows at once.
                delegate: Loader {
                    id: offer
                    required property var row
                    required property int index
                    width: pane.width
                    // A silent drive the project's row already names is that one row.
                    visible: !Sources.layout.offerToldByMissingRow(offer.row, missingRows.model || [])
                    height: visible ? (item ? item.implicitHeight : 60) : 0
                    asynchronous: Sources.driveSuggestions.count > 4
                    sourceComponent: DriveSuggestRow {
                        objectName: "driveSuggestion" + offer.index
                        width: offer.width
                        volume: offer.row
                        currentProject: pane.currentProject
                        projects: pane.projects
                        folderName: pane.projectFolderName
                    }
                }
            }
            Text {
                objectName: "singleBackupWarning"
                visible: Sources.destinations.count === 1
                width: parent.width
                text: "只有一份备份。再加一块硬盘更稳妥。"
                font: Theme.text(11.5)
                color: Theme.amber
                wrapMode: Text.WordWrap
            }
            Item {
                width: addLabel.implicitWidth
                height: addLabel.implicitHeight + 4
                OutlinedLabel {
                    id: addLabel
                    objectName: "destAddButton"
                    y: 4
                    title: "其他文件夹…"
                    symbol: "plus"
                    dashed: true
                    hovered: pane.addDestinationHover
                    Accessible.role: Accessible.Button
                    MouseArea {
                        anchors.fill: parent
                        hoverEnabled: true
                        onEntered: pane.addDestinationHover = true
                        onExited: pane.addDestinationHover = false
                        onClicked: {
                            const projects = pane.projects
                            Sources.pickFolder("选为项目文件夹", true, true, function(urls) {
                                for (const url of urls)
                                    projects.addExistingProjectFolder(url)
                            }, Sources.backupChooserStart())
                        }
                    }
                }
            }
        }
    }

    DropArea {
        objectName: "destDrop"
        anchors.fill: parent
        onDropped: (drop) => {
            for (const url of drop.urls)
                pane.projects.addExistingProjectFolder(url)
            drop.accept(Qt.CopyAction)
        }
    }
}
