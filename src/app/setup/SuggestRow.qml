import QtQuick
import QtQuick.Controls.Basic
import "../qml/components"

// An offered card: symbol, name over detail, plus badge, in a dashed frame; pressing anywhere
// runs `add`. The tooltip is the action in words.
Item {
    id: row
    property string symbol
    property string name
    property string detail
    property string action
    signal add()

    readonly property bool hover: mouse.containsMouse
    readonly property string tip: action
    implicitWidth: 300
    implicitHeight: Math.max(34, texts.implicitHeight) + 26
    Accessible.role: Accessible.Button
    readonly property string accessibleName: action + "：" + name
    Accessible.name: accessibleName
    Accessible.onPressAction: row.add()

    OfferFrame {
        anchors.fill: parent
        active: row.hover
    }
    SymbolTile {
        id: tile
        x: 13
        anchors.verticalCenter: parent.verticalCenter
        symbol: row.symbol
    }
    Column {
        id: texts
        anchors.left: tile.right
        anchors.leftMargin: 12
        anchors.right: badge.left
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        spacing: 2
        Text {
            objectName: "suggestName"
            width: parent.width
            text: row.name
            font: Theme.text(14, Font.Bold)
            color: Theme.chalk
            elide: Text.ElideRight
        }
        Text {
            objectName: "suggestDetail"
            text: row.detail
            font: Theme.mono(10.5)
            color: Theme.dim
        }
    }
    PlusBadge {
        id: badge
        anchors.right: parent.right
        anchors.rightMargin: 13
        anchors.verticalCenter: parent.verticalCenter
        active: row.hover
    }
    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: row.add()
    }
    ToolTip.text: tip
    ToolTip.visible: hover && tip !== ""
    ToolTip.delay: 600
}
