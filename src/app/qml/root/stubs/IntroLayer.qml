import QtQuick
import "../../components"

// Placeholder until the real view lands; it takes the real view's inputs.
Item {
    id: root
    objectName: "introLayer"
    property int phase: 0
    property var target: null
    property size size
    property real big: 2.7
    property real stickW: 348
    property real stickH: 26
    property real gap: 30
    visible: false
    Text {
        anchors.centerIn: parent
        visible: root.width > 0 && root.height > 0
        text: "IntroLayer"
        color: Theme.faint
        font: Theme.text(13)
    }
}
