import QtQuick
import QtQuick.Controls.Basic
import Zelk
import "../components"

// Asks before copying cards that were copied before; reads the duplicates live.
Rectangle {
    id: sheet
    objectName: "duplicateSheet"
    signal start()
    signal cancel()

    readonly property var duplicates: App.duplicateSources
    width: 440
    implicitWidth: 440
    implicitHeight: column.implicitHeight + 48
    color: Theme.ink
    radius: 12
    border.color: Theme.line

    Column {
        id: column
        x: 24
        y: 24
        width: parent.width - 48
        spacing: 14
        Eyebrow {
            en: "AGAIN?"
            zh: "之前拷过"
            color: Theme.amber
        }
        Text {
            objectName: "duplicateTitle"
            text: SetupRules.duplicateTitle(sheet.duplicates.length)
            font: Theme.text(20, Font.Bold)
            color: Theme.chalk
        }
        Column {
            width: parent.width
            Repeater {
                model: sheet.duplicates
                delegate: Item {
                    required property var modelData
                    required property int index
                    objectName: "duplicateRow" + index
                    width: parent.width
                    height: 44
                    MiniCard {
                        id: glyph
                        width: 18
                        anchors.verticalCenter: parent.verticalCenter
                        color: Theme.amber
                    }
                    Text {
                        id: cardName
                        objectName: "duplicateCard"
                        anchors.left: glyph.right
                        anchors.leftMargin: 12
                        anchors.verticalCenter: parent.verticalCenter
                        text: modelData.source.cardName
                        font: Theme.figure(18)
                        color: Theme.chalk
                    }
                    Text {
                        objectName: "duplicateWhen"
                        anchors.left: cardName.right
                        anchors.leftMargin: 12
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        horizontalAlignment: Text.AlignRight
                        text: modelData.record.shortDate + " · " + modelData.record.projectName
                        font: Theme.text(12)
                        color: Theme.dim
                        elide: Text.ElideMiddle
                    }
                }
            }
        }
        Row {
            anchors.right: parent.right
            spacing: 10
            GhostButton {
                objectName: "duplicateCancel"
                text: "取消"
                onClicked: sheet.cancel()
            }
            PrimaryButton {
                objectName: "duplicateStart"
                text: "仍然再拷一次"
                onClicked: sheet.start()
            }
        }
    }
    Shortcut {
        sequences: ["Esc"]
        onActivated: sheet.cancel()
    }
    Shortcut {
        sequences: ["Return", "Enter"]
        onActivated: sheet.start()
    }
}
