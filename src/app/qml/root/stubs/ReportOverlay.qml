import QtQuick
import "../../components"

// Placeholder until the real view lands; it takes the real view's inputs.
Item {
    id: root
    objectName: "reportOverlay"
    property var job
    anchors.fill: parent
    Rectangle { anchors.fill: parent; color: Theme.alpha(Theme.ink, 0.85); z: -1 }
    MouseArea { anchors.fill: parent; z: -1 }
    Text {
        anchors.centerIn: parent
        visible: root.width > 0 && root.height > 0
        text: "ReportOverlay"
        color: Theme.faint
        font: Theme.text(13)
    }
}
