import QtQuick
import QtQuick.Controls.Basic

// A menu entry that shows its action's shortcut on the right, as desktop menus do; the
// toolkit's own entry draws the text alone.
MenuItem {
    id: item
    readonly property string shortcutText: action && action.shortcut ? String(action.shortcut) : ""
    leftPadding: 12
    rightPadding: 12

    contentItem: Item {
        implicitWidth: label.implicitWidth + (keys.visible ? 36 + keys.implicitWidth : 0)
        implicitHeight: Math.max(label.implicitHeight, keys.implicitHeight)
        Text {
            id: label
            anchors.left: parent.left
            anchors.verticalCenter: parent.verticalCenter
            text: item.text
            font: item.font
            color: item.palette.windowText
            opacity: item.enabled ? 1 : 0.4
        }
        Text {
            id: keys
            objectName: item.objectName + "Shortcut"
            visible: text !== ""
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            text: item.shortcutText
            font: item.font
            color: Theme.dim
            opacity: item.enabled ? 1 : 0.4
        }
    }
}
