import QtQuick
import QtQuick.Shapes

// Rounds the top corners of square content (pictures, a dark strip) inside a rounded frame by
// painting the ground behind the frame outside each corner's arc. A clip only cuts rectangles,
// and a mask needs shaders the software renderer doesn't have. Fill the frame with it, above
// the content and below the frame's outline.
Item {
    id: root
    property real radius: 12
    property color ground: Theme.ink

    Accessible.ignored: true

    // The corner's square, less the quarter disc whose centre is the square's inner corner.
    component Corner: Shape {
        id: corner
        property bool trailing: false
        readonly property real r: root.radius
        readonly property real outer: trailing ? r : 0
        readonly property real inner: trailing ? 0 : r
        width: r
        height: r
        antialiasing: true
        ShapePath {
            strokeWidth: -1
            fillColor: root.ground
            startX: corner.outer; startY: 0
            PathLine { x: corner.inner; y: 0 }
            PathArc {
                x: corner.outer; y: corner.r
                radiusX: corner.r; radiusY: corner.r
                direction: corner.trailing ? PathArc.Clockwise : PathArc.Counterclockwise
            }
            PathLine { x: corner.outer; y: 0 }
        }
    }

    Corner { objectName: "cornerMaskLeft" }
    Corner {
        objectName: "cornerMaskRight"
        x: root.width - root.radius
        trailing: true
    }
}
