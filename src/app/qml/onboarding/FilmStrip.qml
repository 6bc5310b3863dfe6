import QtQuick
import Zelk
import "../components"

// A strip of film running down at 40 per second, six frames of four colours, jumping back one
// frame every 62 / 40 s. Redrawn on display frames only while `running`.
Item {
    id: root
    property bool running: false
    readonly property real frameHeight: 62
    readonly property var colors: [Theme.alpha(Theme.amber, 0.55), Theme.alpha(Theme.chalk, 0.35),
                                   Theme.alpha(Theme.good, 0.45), Theme.alpha(Theme.chalk, 0.2)]
    property real shift: shiftAt(Date.now() / 1000)

    function shiftAt(t) {
        const s = (40 * t) % frameHeight
        return s < 0 ? s + frameHeight : s
    }
    function colorAt(k) {
        return colors[k % 4]
    }

    Accessible.ignored: true

    FrameAnimation {
        objectName: "filmClock"
        running: root.running
        onTriggered: root.shift = root.shiftAt(Date.now() / 1000)
    }

    Rectangle {
        anchors.fill: parent
        color: Theme.cardInk
    }

    Column {
        width: parent.width
        y: root.shift - root.frameHeight
        Repeater {
            model: 6
            delegate: Row {
                id: frame
                required property int index
                objectName: "filmFrame" + index
                height: root.frameHeight
                width: root.width
                readonly property color pictureColor: root.colorAt(index)

                Holes {}
                Item {
                    width: root.width - 36
                    height: root.frameHeight
                    Rectangle {
                        anchors.fill: parent
                        anchors.topMargin: 5
                        anchors.bottomMargin: 5
                        anchors.leftMargin: 4
                        anchors.rightMargin: 4
                        radius: 3
                        color: frame.pictureColor
                    }
                }
                Holes {}
            }
        }
    }

    component Holes: Item {
        width: 18
        height: root.frameHeight
        Column {
            anchors.centerIn: parent
            spacing: 7
            Repeater {
                model: 4
                Rectangle { width: 7; height: 8; radius: 1.5; color: Theme.ink }
            }
        }
    }
}
