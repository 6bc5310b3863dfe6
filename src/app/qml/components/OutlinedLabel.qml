import QtQuick
import QtQuick.Shapes

// A symbol and a title in an outlined chip with no fill, the label of plain buttons that look
// like chips. Dashed: 32 high, dashes 6 on, 5 off. The owner tracks the pointer into `hovered`,
// which turns the outline amber.
Item {
    id: root
    property string title
    property string symbol
    property bool dashed
    property bool hovered

    readonly property real strokeWidth: dashed ? 1.3 : 1
    readonly property color strokeColor: hovered ? Theme.amber : dashed ? Theme.alpha(Theme.chalk, 0.22) : Theme.line
    readonly property real padding: dashed ? 10 : 8

    implicitWidth: content.implicitWidth + 2 * padding
    implicitHeight: dashed ? 32 : 28
    Accessible.role: Accessible.StaticText
    Accessible.name: title

    Row {
        id: content
        anchors.centerIn: parent
        spacing: 5
        Symbol {
            visible: root.symbol !== ""
            anchors.verticalCenter: parent.verticalCenter
            name: root.symbol
            size: 12
            color: Theme.chalk
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: root.title
            font: Theme.text(12, Font.DemiBold)
            color: Theme.chalk
        }
    }

    // The outline lies inside the frame: its centre line is inset by half the stroke.
    Shape {
        id: outline
        objectName: "outline"
        anchors.fill: parent
        ShapePath {
            strokeColor: root.strokeColor
            strokeWidth: root.strokeWidth
            fillColor: "transparent"
            strokeStyle: root.dashed ? ShapePath.DashLine : ShapePath.SolidLine
            // Counted in stroke widths: 6 pt drawn, 5 pt gap.
            dashPattern: [6 / root.strokeWidth, 5 / root.strokeWidth]
            dashOffset: 0
            capStyle: ShapePath.FlatCap
            joinStyle: ShapePath.MiterJoin
            miterLimit: 10
            PathSvg { path: outline.roundedRect(root.width, root.height, 7, root.strokeWidth / 2) }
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
