import QtQuick
import QtQuick.Shapes
import Zelk
import "../qml/components"

// The drawn tick: from (0, 0.55h) down to (0.37w, h), then up to the top right corner,
// drawn up to `trim` of its length. Its round caps and joins may stand out of its frame.
Item {
    id: root
    property real trim: 1
    property color color: Theme.good
    property real lineWidth: 7
    readonly property real margin: lineWidth

    Shape {
        x: -root.margin
        y: -root.margin
        width: root.width + 2 * root.margin
        height: root.height + 2 * root.margin
        layer.enabled: true
        layer.samples: 4
        ShapePath {
            strokeColor: root.trim > 0 ? root.color : "transparent"
            strokeWidth: root.lineWidth
            fillColor: "transparent"
            capStyle: ShapePath.RoundCap
            joinStyle: ShapePath.RoundJoin
            PathPolyline {
                path: Runs.checkMark(root.width, root.height, root.trim).map(function (p) {
                    return Qt.point(p.x + root.margin, p.y + root.margin)
                })
            }
        }
    }
}
