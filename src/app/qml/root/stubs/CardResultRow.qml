import QtQuick
import "../../components"

// Placeholder until the real row lands; it takes the real row's inputs.
Rectangle {
    id: root
    objectName: "cardResultRow"
    property var record
    property bool showEject: true
    property bool showActions: false
    property bool timeOnly: false
    implicitHeight: 64
    radius: 9
    color: Theme.alpha(Theme.surface, 0.9)
    border.color: Theme.line
    Text {
        anchors.verticalCenter: parent.verticalCenter
        x: 20
        text: root.record && root.record.cardName ? root.record.cardName : "CardResultRow"
        color: Theme.chalk
        font: Theme.figure(28)
    }
}
