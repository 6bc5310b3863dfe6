pragma Singleton
import QtQuick

// The shared curves: `reveal` brings pages and blocks in, `fly` carries the brand mark and the
// greeting to their places. Each is an easing.bezierCurve list and a duration in ms.
QtObject {
    readonly property var reveal: [0.16, 1, 0.3, 1, 1, 1]
    readonly property int revealDuration: 800
    readonly property var fly: [0.78, 0, 0.16, 1, 1, 1]
    readonly property int flyDuration: 820
}
