import QtQuick
import "../qml/components"

// Its visible rows one under another, with a 1 pt line between each row and the next.
Item {
    id: root
    objectName: "dividers"
    default property alias rows: inner.data
    // The rows shown, top to bottom; a hidden row (or a Repeater, which has no size) takes no line.
    readonly property var shownRows: {
        const out = []
        for (let i = 0; i < inner.children.length; ++i)
            if (inner.children[i].visible && inner.children[i].height > 0)
                out.push(inner.children[i])
        return out
    }
    readonly property int lineCount: Math.max(0, shownRows.length - 1)
    implicitHeight: inner.implicitHeight

    Column {
        id: inner
        width: root.width
    }
    Repeater {
        model: root.lineCount
        delegate: Rectangle {
            required property int index
            objectName: "divider"
            width: root.width
            height: 1
            y: root.shownRows[index].y + root.shownRows[index].height - 0.5
            color: Theme.line
        }
    }
}
