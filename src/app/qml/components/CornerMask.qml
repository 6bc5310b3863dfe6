import QtQuick
import QtQuick.Shapes

// Rounds the corners of square content (pictures, a dark strip) inside a rounded frame by
// painting the ground behind the frame outside each corner's arc: the top corners, and with
// `roundBottom` the lower ones too. A clip only cuts rectangles, and a mask needs shaders the
// software renderer doesn't have. Fill the frame with it, above the content and below the
// frame's outline.
Item {
    id: root
    property real radius: 12
    property color ground: Theme.ink
    property bool roundBottom: false

    Accessible.ignored: true

    // The corner's square, less the quarter disc whose centre is the square's inner corner.
    component Corner: Shape {
        id: corner
        property bool trailing: false
        property bool lower: false
        readonly property real r: root.radius
        readonly property real outerX: trailing ? r : 0
        readonly property real innerX: trailing ? 0 : r
        readonly property real outerY: lower ? r : 0
        readonly property real innerY: lower ? 0 : r
        x: trailing ? root.width - r : 0
        y: lower ? root.height - r : 0
        width: r
        height: r
        antialiasing: true
        ShapePath {
            strokeWidth: -1
            fillColor: root.ground
            startX: corner.outerX; startY: corner.outerY
            PathLine { x: corner.innerX; y: corner.outerY }
            PathArc {
                x: corner.outerX; y: corner.innerY
                radiusX: corner.r; radiusY: corner.r
                direction: corner.trailing !== corner.lower ? PathArc.Clockwise : PathArc.Counterclockwise
            }
            PathLine { x: corner.outerX; y: corner.outerY }
        }
    }

    Corner { objectName: "cornerMaskTopLeft" }
    Corner { objectName: "cornerMaskTopRight"; trailing: true }
    Corner { objectName: "cornerMaskBottomLeft"; visible: root.roundBottom; lower: true }
    Corner { objectName: "cornerMaskBottomRight"; visible: root.roundBottom; trailing: true; lower: true }
}
