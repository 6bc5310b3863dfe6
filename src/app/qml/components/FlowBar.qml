import QtQuick
import Zelk

// The striped progress bar: a chalk track and a `tint` fill of `fraction` of the width, exactly
// `height` high. Stand-in of the run screen's bar until it lands: no moving stripes yet.
Item {
    id: root
    property real fraction
    property color tint: Theme.amber
    property bool moving: false

    implicitHeight: 8
    Accessible.ignored: true

    Rectangle {
        anchors.fill: parent
        color: Theme.alpha(Theme.chalk, 0.1)
    }
    Rectangle {
        objectName: "flowBarFill"
        height: parent.height
        width: Math.max(0, Math.min(root.fraction, 1)) * root.width
        color: root.tint
        Behavior on width {
            enabled: !App.reduceMotion
            NumberAnimation { duration: 200 }
        }
    }
}
