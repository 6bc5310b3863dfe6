import QtQuick
import QtQuick.Shapes
import Zelk
import "../components"

// The drawn tick: from (0, 0.55h) down to (0.37w, h), then up to the top right corner,
// drawn up to `trim` of its length.
Shape {
    id: root
    property real trim: 1
    property color color: Theme.good
    property real lineWidth: 7
    layer.enabled: true
    layer.samples: 4
    ShapePath {
        strokeColor: root.trim > 0 ? root.color : "transparent"
        strokeWidth: root.lineWidth
        fillColor: "transparent"
        capStyle: ShapePath.RoundCap
        joinStyle: ShapePath.RoundJoin
        PathPolyline { path: ResultRules.checkMark(root.width, root.height, root.trim) }
    }
}
