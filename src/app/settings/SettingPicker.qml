import QtQuick
import QtQuick.Controls.Basic
import "../qml/components"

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
        // The Basic style draws an open box, the list's frame and a pressed entry in light
        // greys of its own; here they stay on the page's dark grounds under chalk.
        palette.buttonText: Theme.chalk
        palette.dark: Theme.dim
        palette.window: Theme.raised
        palette.mid: Theme.line
        palette.light: Theme.raisedHover
        palette.midlight: Theme.raisedPressed
        palette.text: Theme.chalk
        palette.highlightedText: Theme.chalk
        palette.highlight: Theme.amber
        background: Rectangle {
            implicitWidth: 140
            implicitHeight: 40
            radius: 6
            color: box.down ? box.palette.midlight : box.hovered ? box.palette.light : Theme.raised
            border.width: box.visualFocus ? 2 : 1
            border.color: box.visualFocus ? Theme.amber : Theme.line
        }
        // Again once the options are in: before that no value has an index.
        currentIndex: (count, indexOfValue(row.selection))
        onActivated: index => row.picked(row.options[index].value)
    }
}
