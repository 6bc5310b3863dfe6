import QtQuick
import Zelk

// A large whole percentage and an amber "%" on one baseline; `height` frames the number's
// line. When the number changes, the digits that change roll to their new value (not under
// reduce motion). A roll is short enough to end before the next progress update, and a digit
// that changes again while it still rolls jumps to its value: the number is always readable.
Item {
    id: root
    property real fraction
    property real size: 96
    property color color: Theme.chalk

    readonly property string number: String(Look.view.percentShown(fraction))
    signal rollStarted()
    // Well under the 0.3 s between a copy's progress updates.
    readonly property int rollDuration: 200

    implicitWidth: digits.width + sign.anchors.leftMargin + sign.implicitWidth
    implicitHeight: size
    Accessible.role: Accessible.StaticText
    Accessible.name: number + "%"

    FontMetrics {
        id: metrics
        font: Theme.figure(root.size)
    }

    // Digits are laid out from the right, so that 99 → 100 keeps the last two in place.
    Row {
        id: digits
        objectName: "percentNumber"
        height: root.height
        layoutDirection: Qt.RightToLeft
        readonly property real textTop: (height - metrics.height) / 2

        Repeater {
            model: root.number.length
            delegate: Item {
                id: digit
                required property int index
                readonly property string now: root.number.charAt(root.number.length - 1 - index)
                property string shown: now
                property string before: now
                property real travel: 1   // 0 as a roll starts, 1 once settled
                width: metrics.advanceWidth(now)
                // The clip reaches a little past the line's frame, so round tops and bottoms
                // (3, 6, 8, 9, 0) keep their overshoot.
                readonly property real margin: 0.06 * root.size
                y: -margin
                height: digits.height + 2 * margin
                clip: true

                onNowChanged: {
                    before = shown
                    shown = now
                    if (Look.reduceMotion || roll.running) {
                        roll.stop()
                        travel = 1
                        return
                    }
                    roll.restart()
                    root.rollStarted()
                }

                // The response of a lightly damped spring: quick, with a hint of overshoot.
                NumberAnimation {
                    id: roll
                    target: digit
                    property: "travel"
                    from: 0
                    to: 1
                    duration: root.rollDuration
                    easing.type: Easing.OutBack
                    easing.overshoot: 0.6
                }

                Text {
                    y: digit.margin + digits.textTop + (1 - digit.travel) * metrics.height
                    text: digit.shown
                    font: metrics.font
                    color: root.color
                }
                Text {
                    visible: digit.travel < 1
                    y: digit.margin + digits.textTop - digit.travel * metrics.height
                    text: digit.before
                    font: metrics.font
                    color: root.color
                }
            }
        }
    }

    Text {
        id: sign
        objectName: "percentSign"
        anchors.left: digits.right
        anchors.leftMargin: 6
        y: digits.textTop + metrics.ascent - baselineOffset
        text: "%"
        font: Theme.figure(56)
        color: Theme.amber
    }
}
