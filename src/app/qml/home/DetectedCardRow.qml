import QtQuick
import QtQuick.Controls.Basic
import Zelk
import "../components"

// One inserted card, drawn as a card: its name, the space used and, when it was copied before,
// the badge. A click opens the project picker for this card.
Item {
    id: root
    property var volume: ({})
    readonly property var duplicate: App.duplicateRecord(volume.url)
    readonly property bool hover: area.containsMouse

    objectName: "detectedCard_" + volume.name
    implicitWidth: 176
    implicitHeight: card.height + 8 + caption.implicitHeight
    Accessible.role: Accessible.Button
    Accessible.name: "拷 " + volume.name
    Accessible.description: duplicate ? duplicate.shortDate + " 已拷到「" + duplicate.projectName + "」" : ""
    ToolTip.text: String(volume.url || "").replace(/^file:\/\//, "")
    ToolTip.visible: hover
    ToolTip.delay: 600

    function open() {
        App.cancelAutomaticStart()
        App.projectPicker = { cards: [root.volume.url], switching: false }
    }

    Item {
        id: card
        width: 176
        height: 124
        y: root.hover && !App.reduceMotion ? -3 : 0
        Behavior on y { NumberAnimation { duration: 220; easing.type: Easing.OutCubic } }

        CardShape {
            x: 0
            y: root.hover ? 8 : 2
            width: parent.width
            height: parent.height
            cut: 20
            r: 9
            fillColor: Qt.rgba(0, 0, 0, root.hover ? 0.45 : 0.2)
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
            Text {
                id: used
                anchors.verticalCenter: parent.verticalCenter
                width: Math.min(implicitWidth, parent.width - (note.visible ? note.width + 6 : 0))
                elide: Text.ElideRight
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
            opacity: root.hover ? 1 : 0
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
            color: root.hover ? Theme.amber : Theme.faint
        }
        Symbol {
            anchors.verticalCenter: parent.verticalCenter
            x: root.hover ? 3 : 0
            name: "arrow.right"
            size: 12
            color: root.hover ? Theme.amber : Theme.faint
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
