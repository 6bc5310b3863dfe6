import QtQuick
import "../../components"

// Placeholder until the real view lands; it takes the real view's inputs.
Item {
    id: root
    objectName: "greetLayer"
    property string text
    property int phase: 0
    property var target: null
    property size size
    visible: false
    Text {
        anchors.centerIn: parent
        visible: root.width > 0 && root.height > 0
        text: "GreetLayer"
        color: Theme.faint
        font: Theme.text(13)
    }
}
