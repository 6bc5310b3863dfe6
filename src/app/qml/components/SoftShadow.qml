import QtQuick
import Zelk

// A blurred drop shadow of a rounded rectangle (or, with `cut`, of a card's outline) drawn
// without shaders, so it looks the same in software rendering: faint layers that widen out to
// `blur` past the shape's edge, adding up to `strength` under the shape and fading to nothing
// at the blur's reach. Fill the shape's own rectangle with it and put it below the shape.
Item {
    id: root
    property real cornerRadius: 0
    property real cut: 0
    property real blur: 8
    property real offsetY: 0
    property color color: "black"
    property real strength: 0.3

    readonly property int layers: 6
    // Each layer's opacity, so that all of them together give `strength`.
    readonly property real layerOpacity: 1 - Math.pow(1 - Math.max(0, Math.min(0.99, strength)), 1 / layers)
    function spread(index) { return blur * ((index + 0.5) / layers * 1.5 - 0.5) }

    Accessible.ignored: true

    Repeater {
        model: root.cut > 0 ? 0 : root.layers
        Rectangle {
            required property int index
            readonly property real s: root.spread(index)
            x: -s
            y: root.offsetY - s
            width: root.width + 2 * s
            height: root.height + 2 * s
            radius: Math.max(0, root.cornerRadius + s)
            color: root.color
            opacity: root.layerOpacity
        }
    }
    Repeater {
        model: root.cut > 0 ? root.layers : 0
        CardShape {
            required property int index
            readonly property real s: root.spread(index)
            x: -s
            y: root.offsetY - s
            width: root.width + 2 * s
            height: root.height + 2 * s
            cut: Math.max(0, root.cut + s * 0.4)
            r: Math.max(0, root.cornerRadius + s)
            fillColor: root.color
            opacity: root.layerOpacity
        }
    }
}
