import QtQuick
import QtQuick.Controls.Basic
import Zelk
import "../qml/components"
import "../setup"

// The cards inserted right now, each with its own copy button, and "全部拷" for two or more.
Rectangle {
    id: root
    objectName: "detectedCardsPanel"
    property var volumes: []

    implicitHeight: 18 + head.height + 14 + strip.height + 16
    radius: 14
    color: Theme.surface
    border.width: 1
    border.color: Theme.line

    DriveActions { id: drives }

    Item {
        id: head
        x: 22
        y: 18
        width: parent.width - 44
        height: Math.max(eyebrow.implicitHeight, all.visible ? all.height : 0)
        Eyebrow {
            id: eyebrow
            objectName: "insertedEyebrow"
            anchors.verticalCenter: parent.verticalCenter
            en: "INSERTED"
            zh: Projects.insertedCaption(root.volumes.count)
            color: Theme.amber
        }
        Rectangle {
            id: all
            objectName: "copyAllButton"
            visible: root.volumes.count >= 2
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            width: allRow.implicitWidth + 24
            height: 30
            radius: 7
            color: "transparent"
            border.width: 1
            border.color: Theme.alpha(Theme.amber, allArea.containsMouse ? 0.9 : 0.45)
            Behavior on border.color { ColorAnimation { duration: 180; easing.type: Easing.OutCubic } }
            Row {
                id: allRow
                anchors.centerIn: parent
                spacing: 6
                Text {
                    text: "全部拷"
                    font: Theme.text(12.5, Font.Bold)
                    color: Theme.amber
                }
                Symbol {
                    objectName: "copyAllArrow"
                    anchors.verticalCenter: parent.verticalCenter
                    transform: Translate {
                        x: allArea.containsMouse ? 3 : 0
                        Behavior on x {
                            enabled: !Look.reduceMotion
                            NumberAnimation { duration: 180; easing.type: Easing.OutCubic }
                        }
                    }
                    name: "arrow.right"
                    size: 12.5
                    color: Theme.amber
                }
            }
            MouseArea {
                id: allArea
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onClicked: {
                    const cards = []
                    for (let i = 0; i < root.volumes.count; ++i)
                        cards.push(root.volumes.get(i).url)
                    drives.cancelAutomaticStart()
                    Projects.picker = { cards: cards, switching: false }
                }
            }
        }
    }
    Flickable {
        id: strip
        x: 22
        y: head.y + head.height + 14
        width: parent.width - 44
        height: cards.height + 12
        contentWidth: cards.width
        contentHeight: height
        clip: true
        flickableDirection: Flickable.HorizontalFlick
        boundsBehavior: Flickable.StopAtBounds
        Row {
            id: cards
            y: 6
            spacing: 16
            Repeater {
                model: root.volumes
                delegate: DetectedCardRow {
                    required property var model
                    volume: model.row
                }
            }
        }
    }
}
