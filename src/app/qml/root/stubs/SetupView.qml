import QtQuick
import "../../components"

// Placeholder until the real view lands; it takes the real view's inputs.
Item {
    id: root
    objectName: "setupView"
    property bool showProxyPresets: false
    // The proxy-format control the chooser opens under.
    readonly property Item proxyPresetAnchor: null
    anchors.fill: parent
    Text {
        anchors.centerIn: parent
        visible: root.width > 0 && root.height > 0
        text: "SetupView"
        color: Theme.faint
        font: Theme.text(13)
    }
}
