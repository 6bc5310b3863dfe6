import QtQuick
import "../../components"

// Placeholder until the real strip lands; it takes the real strip's input.
Item {
    id: root
    objectName: "clipStrip"
    property var record
    implicitHeight: 40
    Text {
        anchors.verticalCenter: parent.verticalCenter
        text: "ClipStrip"
        color: Theme.faint
        font: Theme.text(12)
    }
}
