import QtQuick
import QtQuick.Controls.Basic
import Zelk

// The app's on/off switch: an ink knob on an amber track when on, a chalk knob on a faint
// track when off. The knob slides across unless motion is reduced.
Switch {
    id: toggle
    indicator: Rectangle {
        implicitWidth: 38
        implicitHeight: 22
        x: toggle.leftPadding
        y: (toggle.height - height) / 2
        radius: height / 2
        color: toggle.checked ? Theme.amber : Theme.alpha(Theme.chalk, 0.16)
        Rectangle {
            x: toggle.checked ? parent.width - width - 2 : 2
            anchors.verticalCenter: parent.verticalCenter
            width: 18
            height: 18
            radius: 9
            color: toggle.checked ? Theme.cardInk : Theme.chalk
            Behavior on x { enabled: !Look.reduceMotion; NumberAnimation { duration: 120 } }
        }
    }
}
