import QtQuick
import QtQuick.Controls.Basic
import "../../components"

// Placeholder until the real row lands; it takes the real row's inputs: a title, an optional
// detail line and tooltip, and a switch.
Item {
    id: row
    property string title
    property string detail
    property string hint
    property bool checked
    signal toggled(bool on)
    readonly property string tip: hint !== "" ? hint : title
    implicitHeight: Math.max(labels.implicitHeight, toggle.implicitHeight) + 22
    Column {
        id: labels
        anchors.verticalCenter: parent.verticalCenter
        width: parent.width - toggle.width - 12
        spacing: 3
        Text { text: row.title; font: Theme.text(13.5, Font.DemiBold); color: Theme.chalk }
        Text { visible: row.detail !== ""; width: parent.width; wrapMode: Text.Wrap; text: row.detail; font: Theme.text(12); color: Theme.dim }
    }
    Switch {
        id: toggle
        objectName: row.objectName + "Switch"
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        checked: row.checked
        Accessible.name: row.title
        onToggled: row.toggled(checked)
    }
}
