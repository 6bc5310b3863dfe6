import QtQuick
import "../qml/components"

// The file being copied, on one clipped line: a new path rises in from one line below while the
// old one rises out, over 0.28 s. An empty path keeps the line's height.
Item {
    id: root
    property string path
    property real size: 12
    property real travel: 1   // 0 as a path arrives, 1 once it is in place
    property string before

    implicitHeight: current.implicitHeight
    clip: true

    onPathChanged: {
        before = current.text
        roll.restart()
    }

    NumberAnimation {
        id: roll
        target: root
        property: "travel"
        from: 0
        to: 1
        duration: 280
        easing.type: Easing.OutQuad
    }

    Text {
        id: current
        objectName: "rollingFileText"
        width: root.width
        y: (1 - root.travel) * root.size
        opacity: root.travel
        text: root.path === "" ? " " : root.path
        font: Theme.mono(root.size)
        color: Theme.dim
        elide: Text.ElideMiddle
        maximumLineCount: 1
    }
    Text {
        visible: root.travel < 1
        width: root.width
        y: -root.travel * root.size
        opacity: 1 - root.travel
        text: root.before
        font: current.font
        color: Theme.dim
        elide: Text.ElideMiddle
        maximumLineCount: 1
    }
}
