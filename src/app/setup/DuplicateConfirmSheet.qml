import QtQuick
import QtQuick.Controls.Basic
import Zelk
import "../qml/components"

// Asks before copying cards that were copied before; reads the duplicates live.
Rectangle {
    id: sheet
    objectName: "duplicateSheet"
    signal start()
    signal cancel()

    readonly property var duplicates: Sources.duplicateSources
    width: 440
    implicitWidth: 440
    implicitHeight: column.implicitHeight + 56
    color: Theme.surface
    radius: 12
    border.color: Theme.line

    Column {
        id: column
        x: 28
        y: 28
        width: parent.width - 56
        spacing: 0
        Eyebrow {
            en: "AGAIN?"
            zh: "之前拷过"
            color: Theme.amber
        }
        Item { width: 1; height: 8 }
        Text {
            objectName: "duplicateTitle"
            text: Sources.duplicateTitle(sheet.duplicates.count)
            font: Theme.text(22, Font.Bold)
            color: Theme.chalk
        }
        Item { width: 1; height: 18 }
        // The raised, rounded ground of the list, hairlines between its rows.
        Rectangle {
            objectName: "duplicateList"
            width: parent.width
            height: rows.implicitHeight
            radius: 10
            color: Theme.alpha(Theme.raised, 0.6)
            Column {
                id: rows
                x: 14
                width: parent.width - 28
                Repeater {
                    model: sheet.duplicates
                    delegate: Column {
                        id: pair
                        required property var model
                        required property int index
                        width: rows.width
                        Rectangle {
                            objectName: "duplicateSeparator" + pair.index
                            visible: pair.index > 0
                            width: parent.width
                            height: 1
                            color: Theme.line
                        }
                        Item {
                            objectName: "duplicateRow" + pair.index
                            width: parent.width
                            height: 44
                            MiniCard {
                                id: glyph
                                width: 18
                                anchors.verticalCenter: parent.verticalCenter
                                color: Theme.chalk
                            }
                            Text {
                                id: cardName
                                objectName: "duplicateCard"
                                anchors.left: glyph.right
                                anchors.leftMargin: 12
                                anchors.verticalCenter: parent.verticalCenter
                                topPadding: 3
                                text: pair.model.source.cardName
                                font: Theme.figure(20)
                                color: Theme.chalk
                                maximumLineCount: 1
                            }
                            Text {
                                objectName: "duplicateWhen"
                                anchors.left: cardName.right
                                anchors.leftMargin: 12
                                anchors.right: parent.right
                                anchors.verticalCenter: parent.verticalCenter
                                horizontalAlignment: Text.AlignRight
                                text: pair.model.record.shortDate + " · " + pair.model.record.projectName
                                font: Theme.text(12)
                                color: Theme.dim
                                elide: Text.ElideMiddle
                                maximumLineCount: 1
                            }
                        }
                    }
                }
            }
        }
        Item { width: 1; height: 24 }
        Row {
            anchors.right: parent.right
            spacing: 10
            // As tall as the button beside it, outlined.
            Button {
                id: cancelButton
                objectName: "duplicateCancel"
                text: "取消"
                Accessible.name: text
                hoverEnabled: true
                implicitHeight: 44
                leftPadding: 22
                rightPadding: 22
                topPadding: 0
                bottomPadding: 0
                font: Theme.text(15, Font.DemiBold)
                contentItem: Text {
                    text: cancelButton.text
                    font: cancelButton.font
                    color: Theme.chalk
                    verticalAlignment: Text.AlignVCenter
                    horizontalAlignment: Text.AlignHCenter
                }
                background: Rectangle {
                    radius: 8
                    color: cancelButton.down ? Theme.alpha(Theme.chalk, 0.1)
                         : cancelButton.hovered ? Theme.alpha(Theme.chalk, 0.05) : "transparent"
                    border.width: 1
                    border.color: Theme.line
                }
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
