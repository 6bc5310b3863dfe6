import QtQuick
import QtQuick.Controls.Basic
import Zelk
import "../qml/components"
import "../history"
import "../setup"

// One inserted card, drawn as a card: its name, the space used and, when it was copied before,
// the badge. A click opens the project picker for this card.
Item {
    id: root
    property var volume: ({})
    readonly property var duplicate: volume.duplicate || null
    readonly property bool hover: area.containsMouse
    // 0 at rest, 1 hovered: the lift, the shadow, the outline and the arrow follow it on one spring.
    property real lift: hover ? 1 : 0
    Behavior on lift {
        enabled: !Look.reduceMotion
        SpringAnimation { spring: Motion.spring(0.3); damping: Motion.damping(0.3, 0.8); epsilon: 0.002 }
    }

    objectName: "detectedCard_" + volume.name
    implicitWidth: 176
    implicitHeight: card.height + 8 + caption.implicitHeight
    Accessible.role: Accessible.Button
    Accessible.name: "拷 " + volume.name
    Accessible.description: duplicate ? duplicate.shortDate + " 已拷到「" + duplicate.projectName + "」" : ""
    ToolTip.text: String(volume.url || "").replace(/^file:\/\//, "")
    // A click opens the picker over the page, which disables it: the tip goes with it.
    ToolTip.visible: hover && enabled
    ToolTip.delay: 600

    function open() {
        drives.cancelAutomaticStart()
        Projects.picker = { cards: [root.volume.url], switching: false }
    }

    DriveActions { id: drives }

    Item {
        id: card
        width: 176
        height: 124
        y: Look.reduceMotion ? 0 : -3 * root.lift

        SoftShadow {
            objectName: "detectedCardShadow"
            anchors.fill: parent
            cut: 20
            cornerRadius: 9
            strength: 0.2 + 0.25 * root.lift
            blur: 4 + 8 * root.lift
            offsetY: 2 + 6 * root.lift
        }
        CardShape {
            anchors.fill: parent
            cut: 20
            r: 9
            fillColor: Theme.chalk
        }
        Row {
            x: 14
            y: 12
            spacing: 4
            Repeater {
                model: 5
                Rectangle { width: 7; height: 15; radius: 1.5; color: Theme.cardInk }
            }
        }
        Text {
            objectName: "detectedCardName"
            x: 14
            width: parent.width - 28
            anchors.bottom: usedRow.top
            text: root.volume.name || ""
            font: Theme.figure(24)
            color: Theme.cardInk
            elide: Text.ElideMiddle
            maximumLineCount: 1
        }
        Item {
            id: usedRow
            x: 14
            width: parent.width - 28
            height: Math.max(used.implicitHeight, note.implicitHeight)
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 12
            // The size is read whole; beside the badge, which keeps its size, it is set
            // smaller where the room is short, never cut.
            Text {
                id: used
                objectName: "detectedCardUsed"
                anchors.verticalCenter: parent.verticalCenter
                width: Math.min(Math.ceil(usedWhole.advanceWidth) + 1, note.visible ? parent.width - note.width - 6 : parent.width)
                fontSizeMode: Text.HorizontalFit
                minimumPointSize: Theme.pt(10)
                TextMetrics { id: usedWhole; text: used.text; font: Theme.figure(15) }
                text: Fmt.bytes((root.volume.total || 0) - (root.volume.free || 0))
                font: Theme.figure(15)
                color: Theme.alpha(Theme.cardInk, 0.7)
            }
            DuplicateCardNote {
                id: note
                objectName: "duplicateCardNote"
                visible: !!root.duplicate
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                record: root.duplicate || ({})
                onCard: true
            }
        }
        CardShape {
            anchors.fill: parent
            cut: 20
            r: 9
            fillColor: "transparent"
            strokeColor: Theme.amber
            strokeWidth: 2
            opacity: Math.max(0, Math.min(1, root.lift))
        }
    }
    Row {
        id: caption
        x: 2
        y: 124 + 8
        spacing: 5
        Text {
            text: "拷这张"
            font: Theme.text(12, Font.Bold)
            color: Theme.mix(Theme.faint, Theme.amber, root.lift)
        }
        // The row places the arrow; the hover only shifts its drawing.
        Symbol {
            objectName: "detectedCardArrow"
            anchors.verticalCenter: parent.verticalCenter
            name: "arrow.right"
            size: 12
            color: Theme.mix(Theme.faint, Theme.amber, root.lift)
            transform: Translate { x: 3 * root.lift }
        }
    }
    MouseArea {
        id: area
        objectName: "detectedCardButton_" + root.volume.name
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: root.open()
    }
}
