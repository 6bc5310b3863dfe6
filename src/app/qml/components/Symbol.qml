import QtQuick
import QtQuick.Shapes
import Zelk

// A symbol by its name ("gearshape", "externaldrive.fill", …), `size` points square, in
// `color`. Hidden from accessibility: the control that shows it carries the name.
Item {
    id: root
    property string name
    property real size: 16
    property color color: Theme.chalk

    readonly property var glyph: name === "" ? ({}) : Look.symbols.glyph(name)
    readonly property bool known: glyph.ligature !== undefined || glyph.path !== undefined

    implicitWidth: size
    implicitHeight: size
    Accessible.ignored: true

    property bool completed: false
    function complain() {
        if (completed && name !== "" && !known)
            console.warn("Symbol: no symbol is named \"" + name + "\"")
    }
    onNameChanged: complain()
    Component.onCompleted: {
        completed = true
        complain()
    }

    Text {
        visible: root.glyph.ligature !== undefined
        anchors.centerIn: parent
        text: root.glyph.ligature === undefined ? "" : root.glyph.ligature
        font.family: Look.symbols.fontFamily
        font.pointSize: Theme.pt(root.size)
        color: root.color
    }

    Shape {
        visible: root.glyph.path !== undefined
        width: 24
        height: 24
        scale: root.size / 24
        transformOrigin: Item.TopLeft
        ShapePath {
            fillColor: root.color
            fillRule: ShapePath.OddEvenFill
            strokeWidth: -1
            strokeColor: "transparent"
            PathSvg { path: root.glyph.path === undefined ? "" : root.glyph.path }
        }
    }
}
