pragma Singleton
import QtQuick

// The shared curves: `reveal` brings pages and blocks in, `fly` carries the brand mark and the
// greeting to their places. Each is an easing.bezierCurve list and a duration in ms.
QtObject {
    readonly property var reveal: [0.16, 1, 0.3, 1, 1, 1]
    readonly property int revealDuration: 800
    readonly property var fly: [0.78, 0, 0.16, 1, 1, 1]
    readonly property int flyDuration: 820

    // A spring given as its period (`response`, s) and its share of critical damping, turned
    // into SpringAnimation's terms: it steps every 16 ms with v += spring·Δ − damping·v.
    function spring(response) {
        const k = Math.pow(2 * Math.PI / response, 2)
        return k * 0.016
    }
    function damping(response, fraction) {
        return 4 * Math.PI * fraction / response * 0.016
    }

    // The spring of response 0.45 s and damping fraction 0.86 as a curve (within 1 % of it),
    // for the transitions of positioners and views. One SpringAnimation serves each of them
    // for all its items, and tracks one item's move at a time: a second item's move leaves
    // the first where it was, rows over rows.
    readonly property var settle: [0.285, 0.422, 0.103, 1.134, 1, 1]
    readonly property int settleDuration: 570
}
