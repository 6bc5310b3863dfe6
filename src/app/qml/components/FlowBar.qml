import QtQuick
import Zelk

// A square-cornered progress bar `height` high: a faint track and the `tint` fill, which eases
// to a new fraction over 0.2 s. While `moving` (at least 6 high, motion on) stripes travel
// along the fill at 26 points a second.
Item {
    id: root
    property real fraction
    property color tint: Theme.amber
    property bool moving
    readonly property bool striped: moving && height >= 6 && !Look.reduceMotion

    implicitHeight: 8
    Accessible.ignored: true

    Rectangle {
        anchors.fill: parent
        color: Theme.alpha(Theme.chalk, 0.1)
    }
    Item {
        id: fill
        objectName: "flowBarFill"
        width: Math.max(0, Math.min(1, root.fraction)) * root.width
        height: root.height
        clip: true
        Behavior on width {
            NumberAnimation { duration: 200 }
        }
        Rectangle {
            anchors.fill: parent
            color: root.tint
        }
        FlowStripesItem {
            id: stripes
            objectName: "flowBarStripes"
            visible: root.striped && fill.width >= 1
            width: fill.width
            height: fill.height
            color: Theme.alpha(Theme.ink, 0.16)
        }
        FrameAnimation {
            running: root.striped
            onTriggered: {
                // At most 30 redraws a second.
                const now = Date.now() / 1000
                if (now - stripes.time >= 1 / 30 - 0.001)
                    stripes.time = now
            }
        }
    }
}
