import QtQuick
import QtQuick.Controls.Basic
import "../qml/components"

// One choice of the backup folder layout, as a radio row: its path levels by name, marked when
// it is the chosen layout, with an example path as its tooltip. A press always announces its
// layout, chosen already or not.
Item {
    id: row
    property string structure
    property string selection
    signal chosen(string structure)

    readonly property bool selected: selection === structure
    readonly property var look: ({
        roll: { label: "卷号", example: "A001" },
        project: { label: "项目 / 卷号", example: "TinLantern/A001" },
        projectDate: { label: "项目 / 日期 / 卷号", example: "TinLantern/2026-12-09/A001" },
        projectDateCamera: { label: "项目 / 日期 / 机位 / 卷号", example: "TinLantern/2026-12-09/A机/A001" }
    })[structure] || ({ label: structure, example: "" })
    readonly property string tip: look.example

    implicitHeight: Math.max(mark.height, caption.implicitHeight) + 22
    Accessible.role: Accessible.RadioButton
    Accessible.name: look.label
    Accessible.checkable: true
    Accessible.checked: selected
    Accessible.onPressAction: row.chosen(row.structure)

    Row {
        anchors.verticalCenter: parent.verticalCenter
        spacing: 12
        Item {
            id: mark
            width: 20
            height: 20
            Symbol {
                objectName: row.objectName + "Mark"
                anchors.centerIn: parent
                name: row.selected ? "largecircle.fill.circle" : "circle"
                size: 16
                color: row.selected ? Theme.amber : Theme.dim
            }
        }
        Text {
            id: caption
            anchors.verticalCenter: parent.verticalCenter
            text: row.look.label
            font: Theme.text(13.5, Font.DemiBold)
            color: Theme.chalk
        }
    }
    MouseArea {
        id: press
        objectName: row.objectName + "Press"
        anchors.fill: parent
        hoverEnabled: true
        onClicked: row.chosen(row.structure)
    }
    ToolTip.text: tip
    ToolTip.visible: press.containsMouse
    ToolTip.delay: 600
}
