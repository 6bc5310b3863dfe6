import QtQuick
import QtQuick.Controls.Basic
import Zelk
import "../qml/components"

// A connected drive offered as a backup of the current project. Pressed, it opens the ways to
// put the project's folder on it. Whether that folder exists is asked of the model (which looks
// off the GUI thread) when the strip opens and after each action; the label follows the answer.
Item {
    id: row
    required property var volume   // { url, name, free, … }
    property bool open: false
    readonly property bool hover: headerMouse.containsMouse
    readonly property bool active: open || hover
    // Its file system keeps silent: nothing is offered on it until it answers.
    readonly property bool silent: !Sources.layout.answers(volume)
    onSilentChanged: if (silent) open = false
    // The strip's presence, 0 → 1 on the toggle's spring: it fades in from 4 above its place.
    property real openness: open ? 1 : 0
    Behavior on openness {
        enabled: !Look.reduceMotion
        SpringAnimation { spring: Motion.spring(0.3); damping: Motion.damping(0.3, 0.86); epsilon: 0.01 }
    }

    // The current project and its folder's name, worked out once by the pane for all its rows.
    property var currentProject: null
    // What the row asks of the projects, handed in by the pane.
    property QtObject projects
    property string folderName
    readonly property bool hasProject: currentProject !== undefined && currentProject !== null
    property bool folderExists: false
    // The strip's buttons are made when the row first opens: thirty drives plugged in at once
    // make thirty rows, and most are never opened.
    property bool stripMade: false

    implicitWidth: 320
    implicitHeight: column.implicitHeight + 26

    function askFolder() {
        if (hasProject)
            projects.checkProjectFolder(volume.url)
    }
    onOpenChanged: {
        if (!open)
            return
        stripMade = true
        askFolder()
    }
    onFolderNameChanged: if (open) askFolder()
    Connections {
        target: row.projects
        ignoreUnknownSignals: true
        function onProjectFolderChecked(url, exists) {
            if (Sources.layout.samePath(url, row.volume.url))
                row.folderExists = exists
        }
    }

    OfferFrame {
        anchors.fill: parent
        active: row.active
    }

    Column {
        id: column
        x: 13
        y: 13
        width: parent.width - 26

        Item {
            id: header
            objectName: "driveHeader"
            width: parent.width
            height: Math.max(34, texts.implicitHeight)
            Accessible.role: Accessible.Button
            readonly property string accessibleName: "备份到 " + row.volume.name
            Accessible.name: accessibleName
            Accessible.onPressAction: if (!row.silent) row.open = !row.open

            SymbolTile {
                id: tile
                anchors.verticalCenter: parent.verticalCenter
                symbol: "externaldrive"
            }
            Column {
                id: texts
                anchors.left: tile.right
                anchors.leftMargin: 12
                anchors.right: badge.left
                anchors.rightMargin: 12
                anchors.verticalCenter: parent.verticalCenter
                spacing: 2
                Text {
                    objectName: "driveName"
                    width: parent.width
                    text: row.volume.shownName || row.volume.name
                    font: Theme.text(14, Font.Bold)
                    color: Theme.chalk
                    elide: Text.ElideRight
                }
                Text {
                    objectName: "driveFree"
                    // A drive that keeps silent has no free space to tell.
                    text: row.silent ? Sources.layout.silentTag() : "可用 " + Fmt.bytes(row.volume.free)
                    font: Theme.mono(10.5)
                    color: Theme.dim
                }
            }
            PlusBadge {
                id: badge
                objectName: "driveBadge"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                active: row.active
                turned: row.open
            }
            MouseArea {
                id: headerMouse
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: row.silent ? Qt.ArrowCursor : Qt.PointingHandCursor
                onClicked: if (!row.silent) row.open = !row.open
            }
        }

        Item {
            readonly property bool shown: row.open || row.openness > 0.02
            width: parent.width
            height: shown ? strip.implicitHeight + 12 : 0
            visible: shown
            clip: true
            Loader {
                id: strip
                objectName: "driveStrip"
                active: row.stripMade
                y: 12 - 4 * (1 - Math.min(1, row.openness))
                opacity: Math.max(0, Math.min(1, row.openness))
                sourceComponent: Row {
                    spacing: 8
                    GhostButton {
                        objectName: "driveProjectFolder"
                        visible: row.hasProject
                        width: Math.min(implicitWidth, column.width - chooseButton.width - 8)
                        // A long project name is cut in its middle, inside the button.
                        elide: Text.ElideMiddle
                        text: Sources.layout.projectFolderLabel(row.folderName, row.folderExists)
                        symbol: Sources.layout.projectFolderSymbol(row.folderExists)
                        tint: Theme.amber
                        tip: Sources.layout.projectFolderHelp(row.folderExists)
                        // The row may be rebuilt by what the call changes: nothing of it is used after.
                        onClicked: {
                            const url = row.volume.url
                            const projects = row.projects
                            projects.addProjectFolder(url)
                            projects.checkProjectFolder(url)
                        }
                    }
                    GhostButton {
                        objectName: "driveRoot"
                        visible: !row.hasProject
                        text: "盘根目录"
                        symbol: "externaldrive"
                        tint: Theme.amber
                        onClicked: Sources.addDestination(row.volume.url)
                    }
                    GhostButton {
                        id: chooseButton
                        objectName: "driveChoose"
                        text: "选文件夹…"
                        symbol: "folder"
                        tint: Theme.chalk
                        onClicked: {
                            const volume = row.volume.url
                            const ask = row.hasProject
                            const projects = row.projects
                            Sources.pickFolder("选为项目文件夹", false, true, function(urls) {
                                for (const url of urls)
                                    projects.addExistingProjectFolder(url)
                                if (ask)
                                    projects.checkProjectFolder(volume)
                            }, volume, volume)
                        }
                    }
                }
            }
        }
    }
}
