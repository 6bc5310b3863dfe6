import QtQuick
import "../../components"

// Placeholder until the real view lands; it takes the real view's inputs.
Item {
    id: root
    objectName: "autoStartBar"
    property var countdown
    implicitHeight: 36
    Text {
        anchors.centerIn: parent
        visible: root.width > 0 && root.height > 0
        text: "AutoStartBar"
        color: Theme.faint
        font: Theme.text(13)
    }
}
