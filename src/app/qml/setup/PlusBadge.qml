import QtQuick
import "../components"

// The round plus at the end of an offer row: amber outline, filled amber while active; a
// cross (turned 45°) while its row is open.
Item {
    id: badge
    property bool active
    property bool turned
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
        anchors.centerIn: parent
        name: "plus"
        size: 14
        color: badge.active ? Theme.cardInk : Theme.amber
        rotation: badge.turned ? 45 : 0
        Behavior on rotation { SpringAnimation { spring: 4; damping: 0.5 } }
    }
}
