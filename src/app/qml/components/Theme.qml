pragma Singleton
import QtQuick
import Zelk

// The one palette and the type of every view. Sizes given to the font helpers are in points
// of the layout (logical pixels), as everywhere else in the views.
QtObject {
    readonly property color ink: Qt.rgba(0.055, 0.055, 0.063, 1)
    readonly property color surface: Qt.rgba(0.098, 0.098, 0.112, 1)
    readonly property color raised: Qt.rgba(0.15, 0.15, 0.168, 1)
    readonly property color chalk: Qt.rgba(0.95, 0.937, 0.9, 1)
    readonly property color dim: alpha(chalk, 0.58)
    readonly property color faint: alpha(chalk, 0.3)
    readonly property color line: alpha(chalk, 0.13)
    readonly property color amber: Qt.rgba(1, 0.7, 0.1, 1)
    readonly property color good: Qt.rgba(0.22, 0.78, 0.49, 1)
    readonly property color bad: Qt.rgba(1, 0.36, 0.31, 1)
    readonly property color cardInk: Qt.rgba(0.07, 0.07, 0.08, 1)
    // Grounds a raised control takes under chalk when hovered and when pressed.
    readonly property color raisedHover: Qt.tint(raised, alpha(chalk, 0.08))
    readonly property color raisedPressed: Qt.tint(raised, alpha(chalk, 0.14))

    readonly property string fontFamily: "Noto Sans CJK SC"
    readonly property string monoFamily: "Noto Sans Mono CJK SC"
    // The condensed bold face of figures, percentages, roll names and English captions.
    // Its digits share one advance, which stands in for tabular figures.
    readonly property string figureFamily: "Roboto Condensed"

    // A colour of the palette at an opacity of the caller's.
    function alpha(c, a) {
        return Qt.rgba(c.r, c.g, c.b, a)
    }

    // `a` at 0, `b` at 1, and between them in straight proportion (alpha too): for grounds and
    // outlines that follow a spring.
    function mix(a, b, t) {
        const u = Math.max(0, Math.min(1, t))
        return Qt.rgba(a.r + (b.r - a.r) * u, a.g + (b.g - a.g) * u, a.b + (b.b - a.b) * u, a.a + (b.a - a.a) * u)
    }

    // Qt's pixelSize is a whole number; a point size reaches the fractional sizes (10.5, 12.5).
    function pt(size) {
        return size * 72 / Look.view.fontDpi
    }

    // Qt.font() takes whole point sizes only, so the size is set on the font afterwards.
    function face(family, size, weight, spacing) {
        const f = Qt.font({ family: family, weight: weight === undefined ? Font.Normal : weight,
                            letterSpacing: spacing === undefined ? 0 : spacing })
        f.pointSize = pt(size)
        return f
    }

    function text(size, weight, spacing) {
        return face(fontFamily, size, weight, spacing)
    }

    function mono(size, weight) {
        return face(monoFamily, size, weight)
    }

    function figure(size, spacing) {
        return face(figureFamily, size, Font.Bold, spacing)
    }
}
