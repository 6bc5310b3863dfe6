import QtQuick
import QtQuick.Shapes
import "../qml/components"

// The verdict's first moment: a ring that closes, then a tick and "VERIFIED" (or an
// exclamation mark and "CHECK") in the result colour.
Item {
    id: root
    objectName: "finishSplash"
    property bool good: true
    property bool full: false
    property bool marked: false
    readonly property color result: good ? Theme.good : Theme.bad

    Accessible.role: Accessible.StaticText
    Accessible.name: good ? "校验通过" : "有文件未通过"

    // The ring closes at once; the mark follows 0.45 s later with a spring.
    Component.onCompleted: {
        full = true
        markTimer.start()
    }
    Timer {
        id: markTimer
        interval: 450
        onTriggered: root.marked = true
    }

    property real arc: full ? 1 : 0.82
    Behavior on arc { NumberAnimation { duration: 450; easing.type: Easing.InOutQuad } }
    property real mark: marked ? 1 : 0
    Behavior on mark { SpringAnimation { spring: 3.2; damping: 0.36; epsilon: 0.002 } }

    Column {
        anchors.centerIn: parent
        spacing: 22
        Item {
            id: badge
            objectName: "splashBadge"
            anchors.horizontalCenter: parent.horizontalCenter
            width: 132
            height: 132
            scale: 0.94 + 0.06 * Math.min(1, root.mark)
            Shape {
                anchors.fill: parent
                layer.enabled: true
                layer.samples: 4
                ShapePath {
                    strokeColor: Theme.line
                    strokeWidth: 3
                    fillColor: "transparent"
                    PathAngleArc { centerX: 66; centerY: 66; radiusX: 64.5; radiusY: 64.5; startAngle: 0; sweepAngle: 360 }
                }
                ShapePath {
                    strokeColor: root.marked ? root.result : Theme.amber
                    strokeWidth: 3
                    fillColor: "transparent"
                    capStyle: ShapePath.RoundCap
                    PathAngleArc { centerX: 66; centerY: 66; radiusX: 64.5; radiusY: 64.5; startAngle: -90; sweepAngle: 360 * root.arc }
                }
            }
            CheckMark {
                objectName: "splashCheckMark"
                visible: root.good
                anchors.centerIn: parent
                width: 54
                height: 40
                color: root.result
                trim: Math.max(0, Math.min(1, root.mark))
            }
            Symbol {
                objectName: "splashExclamation"
                visible: !root.good
                anchors.centerIn: parent
                name: "exclamationmark"
                size: 46
                color: root.result
                opacity: Math.max(0, Math.min(1, root.mark))
            }
        }
        Text {
            objectName: "splashWord"
            anchors.horizontalCenter: parent.horizontalCenter
            text: root.good ? "VERIFIED" : "CHECK"
            font: Theme.figure(22, 3)
            color: root.result
            opacity: Math.max(0, Math.min(1, root.mark))
            transform: Translate { y: 8 * (1 - Math.min(1, root.mark)) }
        }
    }
}
