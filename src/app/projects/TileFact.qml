import QtQuick
import "../qml/components"

// A figure on a project tile and what it counts, on one baseline.
Row {
    id: root
    property string value
    property string label
    spacing: 5
    Text {
        id: figure
        objectName: "tileFactValue"
        text: root.value
        font: Theme.figure(24)
        color: Theme.chalk
    }
    Text {
        objectName: "tileFactLabel"
        anchors.baseline: figure.baseline
        text: root.label
        font: Theme.text(11)
        color: Theme.dim
    }
}
