import QtQuick
import "../qml/components"

// One amber line per pause reason, on an amber wash.
Rectangle {
    id: root
    property var reasons: []

    implicitHeight: lines.implicitHeight + 16
    radius: 7
    color: Theme.alpha(Theme.amber, 0.12)

    Column {
        id: lines
        x: 12
        y: 8
        width: root.width - 24
        spacing: 4
        Repeater {
            model: root.reasons
            delegate: Row {
                objectName: "pauseReason"
                required property string modelData
                readonly property string text: modelData
                spacing: 6
                Symbol {
                    anchors.verticalCenter: parent.verticalCenter
                    name: "pause.circle.fill"
                    size: 12
                    color: Theme.amber
                }
                Text {
                    text: parent.modelData
                    font: Theme.text(12, Font.DemiBold)
                    color: Theme.amber
                }
            }
        }
    }
}
