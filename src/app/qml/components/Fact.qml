import QtQuick

// A figure and what it is, on one baseline. Without a `color` the figure is chalk.
Item {
    id: root
    property string value
    property string label
    property color color: Theme.chalk

    implicitWidth: labelText.x + labelText.implicitWidth
    implicitHeight: Math.max(valueText.implicitHeight, labelText.y + labelText.implicitHeight)

    Text {
        id: valueText
        objectName: "factValue"
        text: root.value
        font: Theme.figure(28)
        color: root.color
    }
    Text {
        id: labelText
        objectName: "factLabel"
        x: valueText.implicitWidth + 7
        anchors.baseline: valueText.baseline
        text: root.label
        font: Theme.text(12)
        color: Theme.dim
    }
}
