import QtQuick
import Zelk

// The small memory-card glyph, `width` wide and 1.25 × as high, with its three contacts.
Item {
    id: root
    property color color: Theme.chalk
    readonly property real u: width / 30

    implicitWidth: 30
    height: width * 1.25
    Accessible.ignored: true

    CardShape {
        anchors.fill: parent
        cut: 8 * root.u
        r: 3.5 * root.u
        fillColor: root.color
    }
    Row {
        x: 4.5 * root.u
        y: 5 * root.u
        spacing: 2 * root.u
        Repeater {
            model: 3
            Rectangle { width: 3.2 * root.u; height: 8 * root.u; radius: root.u; color: Theme.cardInk }
        }
    }
}
