import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Shapes
import Zelk
import "../qml/components"

// The seconds left before the proxies that follow a copy start by themselves: a ring that
// starts full and empties towards the start, and the whole seconds in its middle. It stands
// still while the countdown is paused (no deadline).
Item {
    id: root
    objectName: "proxyCountdownRing"
    property var followUp: ({})

    readonly property bool paused: !followUp || followUp.deadline === undefined || followUp.deadline === null
    property real now: Proxies.uptime()
    readonly property int number: Proxies.ringNumber(followUp || {}, now)
    readonly property real fraction: Proxies.ringFraction(followUp || {}, now, Look.reduceMotion)
    // The digits sit on the middle of their capitals, not of their line box.
    readonly property real capHeight: Proxies.capHeight(Theme.figureFamily)

    implicitWidth: 24
    implicitHeight: 24
    width: 24
    height: 24
    Accessible.role: Accessible.StaticText
    Accessible.name: number + " 秒后生成代理"

    HoverHandler { id: hover }
    ToolTip.text: "倒计时结束后开始生成代理"
    ToolTip.visible: hover.hovered
    ToolTip.delay: 600

    Timer {
        objectName: "ringTimer"
        interval: Look.reduceMotion ? 1000 : 1000 / 30
        repeat: true
        running: !root.paused
        onTriggered: root.now = Proxies.uptime()
    }
    onFollowUpChanged: now = Proxies.uptime()

    Rectangle {
        anchors.fill: parent
        radius: width / 2
        color: "transparent"
        border.width: 2
        border.color: Theme.alpha(Theme.cardInk, 0.2)
    }
    Shape {
        objectName: "ringArc"
        anchors.fill: parent
        visible: root.fraction > 0
        ShapePath {
            strokeColor: Theme.cardInk
            strokeWidth: 2
            fillColor: "transparent"
            capStyle: ShapePath.RoundCap
            PathAngleArc {
                centerX: 12
                centerY: 12
                // On the track's centre line: 1 in from the edge of the 2 wide track.
                radiusX: 11
                radiusY: 11
                startAngle: -90
                sweepAngle: 360 * root.fraction
            }
        }
    }
    Text {
        id: digits
        objectName: "ringNumber"
        anchors.horizontalCenter: parent.horizontalCenter
        y: root.height / 2 + root.capHeight / 2 - baselineOffset
        text: String(root.number)
        font: Theme.figure(13)
        color: Theme.cardInk
    }
}
