import QtQuick
import QtQuick.Controls.Basic
import "../../components"

// Placeholder until the real row lands; it takes the real row's inputs: the case it stands for
// and the chosen case, as a radio row.
Item {
    id: row
    property string structure
    property string selection
    property string caption
    property string example
    signal chosen(string structure)
    readonly property string tip: example
    implicitHeight: 40
    RadioButton {
        objectName: row.objectName + "Radio"
        anchors.verticalCenter: parent.verticalCenter
        checked: row.selection === row.structure
        text: row.caption
        onClicked: row.chosen(row.structure)
        contentItem: Text { leftPadding: 28; text: row.caption; font: Theme.text(13.5, Font.DemiBold); color: Theme.chalk; verticalAlignment: Text.AlignVCenter }
    }
}
