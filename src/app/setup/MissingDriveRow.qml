import QtQuick
import QtQuick.Controls.Basic
import Zelk
import "../qml/components"

// A drive folder of the current project that is not there: its drive is not plugged in, or the
// folder is gone from a drive that is; no actions.
Item {
    id: row
    required property var drive   // { volume, folder, plugged, answering, sameLabel }

    readonly property bool plugged: drive.plugged === true
    // A plugged drive that keeps the look at its folder unanswered.
    // A folder kept by label alone while two plugged drives have that label says so.
    readonly property int sameLabel: drive.sameLabel || 0
    readonly property string tag: !Sources.layout.answers(drive) ? Sources.layout.silentTag() : Sources.layout.missingDriveTag(plugged, sameLabel)
    readonly property string tip: Sources.layout.missingDriveHelp(drive.volume, drive.folder, plugged, sameLabel)
    implicitWidth: 320
    implicitHeight: 52
    Accessible.role: Accessible.StaticText
    Accessible.name: drive.volume + " " + Sources.layout.missingDriveFolder(drive.folder) + " " + tag

    Item {
        id: glyph
        x: 13
        width: 34
        height: 34
        anchors.verticalCenter: parent.verticalCenter
        Symbol {
            anchors.centerIn: parent
            name: "externaldrive.badge.xmark"
            size: 16
            color: Theme.faint
        }
    }
    Column {
        anchors.left: glyph.right
        anchors.leftMargin: 12
        anchors.right: tag.left
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        spacing: 2
        Text {
            objectName: "missingVolume"
            width: parent.width
            text: row.drive.volume
            font: Theme.text(13.5, Font.DemiBold)
            color: Theme.dim
            elide: Text.ElideRight
        }
        Text {
            objectName: "missingFolder"
            width: parent.width
            text: Sources.layout.missingDriveFolder(row.drive.folder)
            font: Theme.mono(10.5)
            color: Theme.faint
            elide: Text.ElideMiddle
        }
    }
    Rectangle {
        id: tag
        anchors.right: parent.right
        anchors.rightMargin: 13
        anchors.verticalCenter: parent.verticalCenter
        width: tagText.implicitWidth + 16
        height: 20
        radius: 10
        color: "transparent"
        border.width: 1
        border.color: Theme.line
        Text {
            id: tagText
            objectName: "missingTag"
            anchors.centerIn: parent
            text: row.tag
            font: Theme.text(11)
            color: Theme.faint
        }
    }
    HoverHandler { id: hover }
    ToolTip.text: tip
    ToolTip.visible: hover.hovered
    ToolTip.delay: 600
}
