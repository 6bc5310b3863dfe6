import QtQuick
import QtQuick.Controls.Basic
import "../components"

// A row with a drop-down: `options` are [{value, label}], `selection` the chosen value.
Item {
    id: row
    property string title
    property string detail
    property string hint
    property var options: []
    property string selection
    signal picked(string value)
    readonly property string tip: hint !== "" ? hint : title
    implicitHeight: Math.max(labels.implicitHeight, box.implicitHeight) + 22
    HoverHandler { id: hover }
    ToolTip.text: tip
    ToolTip.visible: hover.hovered && !box.popup.visible
    ToolTip.delay: 600
    Column {
        id: labels
        anchors.verticalCenter: parent.verticalCenter
        width: parent.width - box.width - 12
        spacing: 3
        Accessible.ignored: true
        Text { text: row.title; font: Theme.text(13.5, Font.DemiBold); color: Theme.chalk }
        Text { visible: row.detail !== ""; width: parent.width; wrapMode: Text.Wrap; text: row.detail; font: Theme.text(12); color: Theme.dim }
    }
    ComboBox {
        id: box
        objectName: row.objectName + "Box"
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        Accessible.name: row.title
        model: row.options
        textRole: "label"
        valueRole: "value"
        implicitContentWidthPolicy: ComboBox.WidestText
        // Again once the options are in: before that no value has an index.
        currentIndex: (count, indexOfValue(row.selection))
        onActivated: index => row.picked(row.options[index].value)
    }
}
