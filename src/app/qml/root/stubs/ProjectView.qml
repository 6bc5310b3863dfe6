import QtQuick
import "../../components"

// Placeholder until the real view lands; it takes the real view's inputs.
Item {
    id: root
    objectName: "projectView"
    property string name
    anchors.fill: parent
    Text {
        anchors.centerIn: parent
        visible: root.width > 0 && root.height > 0
        text: "ProjectView"
        color: Theme.faint
        font: Theme.text(13)
    }
}
