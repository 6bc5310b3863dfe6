import QtQuick
import QtQuick.Controls.Basic
import "../qml/components"

// One on/off setting: its title, an optional one-line note under it, and a switch at the
// trailing edge. The row's tooltip is the longer explanation, or the title without one. The
// switch only says it was turned; storing the value is the bound property's business.
Item {
    id: row
    property string title
    property string detail
    property string hint
    property bool isOn
    signal toggled(bool on)

    readonly property string tip: hint !== "" ? hint : title
    implicitHeight: Math.max(labels.implicitHeight, toggle.implicitHeight) + 22

    HoverHandler { id: hover }
    ToolTip.text: tip
    ToolTip.visible: hover.hovered
    ToolTip.delay: 600

    Column {
        id: labels
        anchors.verticalCenter: parent.verticalCenter
        width: parent.width - toggle.width - 12
        spacing: 3
        Accessible.ignored: true
        Text {
            width: parent.width
            text: row.title
            font: Theme.text(13.5, Font.DemiBold)
            color: Theme.chalk
            elide: Text.ElideRight
        }
        Text {
            objectName: "detail"
            visible: row.detail !== ""
            width: parent.width
            text: row.detail
            font: Theme.text(12)
            color: Theme.dim
            maximumLineCount: 1
            elide: Text.ElideRight
        }
    }
    ToggleSwitch {
        id: toggle
        objectName: row.objectName + "Switch"
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        checked: row.isOn
        Accessible.name: row.title
        onToggled: row.toggled(checked)
    }
}
