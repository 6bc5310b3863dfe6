import QtQuick
import Zelk
import "../qml/components"

// One project: up to three of its latest thumbnails, its verdict, its last copy date, its
// name and figures. A click opens its page.
Item {
    id: root
    property var project: ({})
    readonly property var frames: project.frames || []
    readonly property bool hover: area.containsMouse
    // 0 at rest, 1 hovered: the lift, the ground and the outline follow it on one spring.
    property real lift: hover ? 1 : 0
    Behavior on lift {
        enabled: !Look.reduceMotion
        SpringAnimation { spring: Motion.spring(0.3); damping: Motion.damping(0.3, 0.8); epsilon: 0.002 }
    }
    readonly property int failed: project.failedCount || 0

    objectName: "projectTile_" + (project.name || "")
    implicitHeight: box.height
    Accessible.role: Accessible.Button
    Accessible.name: project.name || "未命名项目"

    Rectangle {
        id: box
        width: root.width
        height: strip.height + text.height
        y: Look.reduceMotion ? 0 : -2 * root.lift
        radius: 12
        color: Theme.mix(Theme.surface, Theme.raised, root.lift)
        clip: true

        Rectangle {
            id: strip
            width: parent.width
            height: 74
            color: Theme.cardInk
            // Only the pictures that load take a slot; none, the stripes.
            property int shown: 0
            function recount() {
                let n = 0
                for (let i = 0; i < pictures.count; ++i)
                    if (pictures.itemAt(i) && pictures.itemAt(i).status === Image.Ready && pictures.itemAt(i).implicitWidth > 0)
                        ++n
                shown = n
            }
            ClapperStripes {
                anchors.fill: parent
                opacity: 0.1
                visible: strip.shown === 0
            }
            Row {
                anchors.fill: parent
                spacing: 2
                Repeater {
                    id: pictures
                    model: root.frames
                    delegate: Image {
                        required property string modelData
                        width: strip.shown > 0 ? (strip.width - 2 * (strip.shown - 1)) / strip.shown : 0
                        height: strip.height
                        visible: status === Image.Ready && implicitWidth > 0
                        source: "image://thumbs/" + encodeURIComponent(modelData)
                        sourceSize.width: 460
                        cache: false
                        asynchronous: true
                        fillMode: Image.PreserveAspectCrop
                        clip: true
                        onStatusChanged: strip.recount()
                    }
                }
            }
            Rectangle {
                objectName: "projectBadge"
                anchors.right: parent.right
                anchors.top: parent.top
                anchors.margins: 9
                width: badgeText.implicitWidth + 16
                height: 20
                radius: 4
                color: root.failed < 1 ? Theme.good : Theme.bad
                Text {
                    id: badgeText
                    objectName: "projectBadgeText"
                    anchors.centerIn: parent
                    text: root.failed < 1 ? "全部已校验" : root.failed + " 张未通过"
                    font: Theme.text(10.5, Font.Bold)
                    color: root.failed < 1 ? Theme.cardInk : Theme.chalk
                }
            }
        }
        Column {
            id: text
            y: strip.height
            width: parent.width
            topPadding: 14
            bottomPadding: 14
            leftPadding: 18
            rightPadding: 18
            Item {
                width: parent.width - 36
                height: prod.implicitHeight
                Text {
                    id: prod
                    text: "PROD."
                    font: Theme.figure(13, 1.6)
                    color: Theme.amber
                }
                Text {
                    objectName: "projectDate"
                    anchors.right: parent.right
                    anchors.baseline: prod.baseline
                    text: Projects.tileDate(root.project.lastStart)
                    font: Theme.text(11)
                    color: Theme.faint
                }
            }
            Text {
                objectName: "projectName"
                topPadding: 2
                width: parent.width - 36
                text: root.project.name ? root.project.name : "未命名项目"
                font: Theme.text(19, Font.Bold)
                color: Theme.chalk
                elide: Text.ElideRight
                maximumLineCount: 1
            }
            Row {
                topPadding: 12
                spacing: 22
                TileFact { value: Projects.cardCount(root.project); label: "张卡" }
                TileFact { value: Fmt.bytes(root.project.totalBytes || 0); label: "素材" }
            }
        }
        // The strip's pictures and ground are square: the tile's top corners round them.
        CornerMask {
            objectName: "projectTileCorners"
            anchors.fill: parent
            radius: 12
        }
        Rectangle {
            anchors.fill: parent
            radius: 12
            color: "transparent"
            border.width: 1
            border.color: Theme.mix(Theme.line, Theme.alpha(Theme.chalk, 0.35), root.lift)
        }
    }
    MouseArea {
        id: area
        objectName: "projectTileButton_" + (root.project.name || "")
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: App.showProject(root.project.name || "")
    }
}
