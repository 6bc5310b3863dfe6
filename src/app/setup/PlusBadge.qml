import QtQuick
import Zelk
import "../qml/components"

// The round plus at the end of an offer row: amber outline, filled amber while active; a
// cross (turned 45°) while its row is open, turning on the row's spring (0.3 s, damping
// 0.86), or at once under reduce motion.
Item {
    id: badge
    property bool active
    property bool turned
    readonly property real turn: plus.rotation
    width: 28
    height: 28

    Rectangle {
        anchors.fill: parent
        radius: width / 2
        color: badge.active ? Theme.amber : "transparent"
        border.width: 1
        border.color: Theme.alpha(Theme.amber, badge.active ? 0 : 0.6)
    }
    Symbol {
        id: plus
        anchors.centerIn: parent
        name: "plus"
        size: 14
        color: badge.active ? Theme.cardInk : Theme.amber
        rotation: badge.turned ? 45 : 0
        Behavior on rotation {
            enabled: !Look.reduceMotion
            SpringAnimation { spring: Motion.spring(0.3); damping: Motion.damping(0.3, 0.86); epsilon: 0.01 }
        }
    }
}
