import QtQuick
import Zelk
import "../qml/components"

// The countdown to an automatic copy, redrawn every second, with the button that stops it.
// It rises in as it is shown.
Reveal {
    id: root
    objectName: "autoStartBar"
    property var countdown
    property date now: new Date()

    implicitHeight: 48

    Timer {
        interval: 1000
        repeat: true
        running: true
        onTriggered: root.now = new Date()
    }

    Rise {
        objectName: "autoStartRise"
        shown: root.shown
        delay: 0
        width: root.width
        height: root.height

        Rectangle {
            anchors.fill: parent
            color: Theme.surface
        }
        Row {
            x: 24
            anchors.verticalCenter: parent.verticalCenter
            spacing: 7
            Symbol {
                anchors.verticalCenter: parent.verticalCenter
                name: "timer"
                size: 13
                color: Theme.amber
            }
            Text {
                objectName: "autoStartText"
                anchors.verticalCenter: parent.verticalCenter
                text: Sources.countdownText(root.countdown, root.now)
                font: Theme.text(12.5, Font.DemiBold)
                color: Theme.amber
            }
        }
        GhostButton {
            objectName: "cancelAutoStartButton"
            anchors.right: parent.right
            anchors.rightMargin: 24
            anchors.verticalCenter: parent.verticalCenter
            tint: Theme.chalk
            text: "取消"
            Accessible.name: "取消自动拷卡"
            onClicked: Sources.cancelAutomaticStart()
        }
    }
}
