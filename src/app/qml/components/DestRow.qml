import QtQuick
import Zelk

// The row of one destination folder: its name over its path.
Rectangle {
    id: row
    required property var url
    implicitWidth: 320
    implicitHeight: 52
    color: Theme.surface
    radius: 10
    border.width: 1
    border.color: Theme.line

    readonly property string path: SetupLayout.standardPath(url)
    Symbol {
        id: glyph
        x: 13
        anchors.verticalCenter: parent.verticalCenter
        name: "externaldrive.fill"
        size: 18
        color: Theme.amber
    }
    Column {
        anchors.left: glyph.right
        anchors.leftMargin: 12
        anchors.right: parent.right
        anchors.rightMargin: 13
        anchors.verticalCenter: parent.verticalCenter
        spacing: 2
        Text {
            objectName: "destName"
            width: parent.width
            text: row.path.substring(row.path.lastIndexOf("/") + 1)
            font: Theme.text(13.5, Font.DemiBold)
            color: Theme.chalk
            elide: Text.ElideRight
        }
        Text {
            width: parent.width
            text: row.path
            font: Theme.mono(10.5)
            color: Theme.dim
            elide: Text.ElideMiddle
        }
    }
}
