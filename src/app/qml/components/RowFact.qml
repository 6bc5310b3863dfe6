import QtQuick

// A figure with an optional unit on one line, exactly `width` wide and left-aligned, so that
// RowFacts in a column line up. What does not fit is cut off at the end.
Item {
    id: root
    property string value
    property string unit
    property color color: Theme.chalk

    implicitWidth: unitText.visible ? unitText.x + unitText.implicitWidth : valueText.implicitWidth
    implicitHeight: 3 + Math.max(valueText.implicitHeight, unitText.implicitHeight)
    clip: true

    Text {
        id: valueText
        objectName: "rowFactValue"
        y: 3
        width: Math.min(implicitWidth, root.width)
        text: root.value
        font: Theme.figure(19)
        color: root.color
        elide: Text.ElideRight
        maximumLineCount: 1
        wrapMode: Text.NoWrap
    }
    Text {
        id: unitText
        objectName: "rowFactUnit"
        visible: root.unit !== ""
        x: valueText.width + 4
        width: Math.max(0, Math.min(implicitWidth, root.width - x))
        anchors.baseline: valueText.baseline
        text: root.unit
        font: Theme.text(10.5)
        color: Theme.dim
        elide: Text.ElideRight
        maximumLineCount: 1
        wrapMode: Text.NoWrap
    }
}
