import QtQuick
import "../../components"

// Placeholder until the real view lands; it takes the real view's inputs.
Item {
    id: root
    objectName: "proxyPresetOverlay"
    property var anchor: null
    signal dismiss()
    width: 220
    Text {
        anchors.centerIn: parent
        visible: root.width > 0 && root.height > 0
        text: "ProxyPresetOverlay"
        color: Theme.faint
        font: Theme.text(13)
    }
}
