import QtQuick
import QtQuick.Shapes
import "../qml/components"

// The frame of an offer row: a dashed outline (1.3 wide, 6 on, 5 off) inside the edge, in
// faint chalk, amber over an amber wash while the row is active.
Item {
    id: frame
    property bool active

    Rectangle {
        anchors.fill: parent
        radius: 10
        color: frame.active ? Theme.alpha(Theme.amber, 0.06) : "transparent"
    }
    Shape {
        id: outline
        anchors.fill: parent
        ShapePath {
            strokeColor: frame.active ? Theme.amber : Theme.alpha(Theme.chalk, 0.22)
            strokeWidth: 1.3
            fillColor: "transparent"
            strokeStyle: ShapePath.DashLine
            // Counted in stroke widths.
            dashPattern: [6 / 1.3, 5 / 1.3]
            capStyle: ShapePath.FlatCap
            joinStyle: ShapePath.MiterJoin
            miterLimit: 10
            PathSvg { path: outline.roundedRect(frame.width, frame.height, 10, 0.65) }
        }

        function roundedRect(w, h, r, inset) {
            const x0 = inset, y0 = inset, x1 = w - inset, y1 = h - inset, k = r - inset
            return "M" + (x0 + k) + " " + y0 + " L" + (x1 - k) + " " + y0
                 + " A" + k + " " + k + " 0 0 1 " + x1 + " " + (y0 + k)
                 + " L" + x1 + " " + (y1 - k)
                 + " A" + k + " " + k + " 0 0 1 " + (x1 - k) + " " + y1
                 + " L" + (x0 + k) + " " + y1
                 + " A" + k + " " + k + " 0 0 1 " + x0 + " " + (y1 - k)
                 + " L" + x0 + " " + (y0 + k)
                 + " A" + k + " " + k + " 0 0 1 " + (x0 + k) + " " + y0 + " Z"
        }
    }
}
