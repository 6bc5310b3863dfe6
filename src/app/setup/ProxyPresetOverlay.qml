import QtQuick
import QtQuick.Controls.Basic
import Zelk
import "../qml/components"
import "../settings"

// The proxy format chooser over the whole window: a clear layer that closes it (click or
// Esc), and a panel standing 8 above the button at `anchor`, right edges in line.
Item {
    id: overlay
    objectName: "proxyPresetOverlay"
    property var anchor: null   // the button's frame in this item's coordinates
    property real panelWidth: 220
    signal dismiss()

    readonly property var choice: copyChoices.setupProxy
    readonly property rect frame: anchor ? Sources.chooserFrame(anchor, panelWidth) : Qt.rect(0, 0, 0, 0)

    function choose(enabled, preset) {
        copyChoices.setSetupProxy({ enabled: enabled, preset: preset })
        dismiss()
    }

    CopyChoicesForSetup { id: copyChoices }

    MouseArea {
        objectName: "proxyDismissLayer"
        anchors.fill: parent
        Accessible.ignored: true
        onClicked: overlay.dismiss()
    }
    Shortcut {
        sequence: "Esc"
        onActivated: overlay.dismiss()
    }

    // The panel's soft shadow, outside the frame that clips the panel.
    SoftShadow {
        objectName: "proxyPanelShadow"
        x: overlay.frame.x
        y: overlay.frame.y + Math.max(0, overlay.frame.height - panel.height)
        width: overlay.panelWidth
        height: Math.min(panel.height, overlay.frame.height)
        cornerRadius: 10
        blur: 10
        offsetY: 4
        color: Theme.ink
        strength: 0.65
    }

    Item {
        x: overlay.frame.x
        y: overlay.frame.y
        width: overlay.frame.width
        height: overlay.frame.height
        clip: true
        Rectangle {
            id: panel
            objectName: "proxyPanel"
            anchors.bottom: parent.bottom
            width: overlay.panelWidth
            height: options.implicitHeight + 10
            radius: 10
            color: Theme.surface
            border.width: 1
            border.color: Theme.line
            Accessible.role: Accessible.List
            Accessible.name: "代理规格"
            // Clicks on the panel stay on it.
            MouseArea { anchors.fill: parent }
            Column {
                id: options
                x: 5
                y: 5
                width: parent.width - 10
                Repeater {
                    model: [""].concat(Sources.proxyPresets())
                    delegate: Item {
                        id: option
                        required property string modelData
                        required property int index
                        readonly property bool selected: modelData === "" ? !overlay.choice.enabled
                                                                          : overlay.choice.enabled && overlay.choice.preset === modelData
                        readonly property string title: modelData === "" ? "不生成代理" : Sources.proxyName(modelData)
                        objectName: "proxyOption" + index
                        width: options.width
                        height: 34
                        Accessible.role: Accessible.ListItem
                        Accessible.name: title
                        Accessible.selected: selected
                        Rectangle {
                            anchors.fill: parent
                            radius: 6
                            color: Theme.alpha(Theme.amber, optionMouse.containsMouse ? 0.08 : 0)
                        }
                        Row {
                            x: 8
                            anchors.verticalCenter: parent.verticalCenter
                            spacing: 8
                            Item {
                                width: 14
                                height: 14
                                anchors.verticalCenter: parent.verticalCenter
                                Symbol {
                                    objectName: "proxyCheck"
                                    anchors.centerIn: parent
                                    name: "checkmark"
                                    size: 12
                                    color: Theme.amber
                                    opacity: option.selected ? 1 : 0
                                }
                            }
                            Text {
                                objectName: "proxyOptionTitle"
                                anchors.verticalCenter: parent.verticalCenter
                                text: option.title
                                font: Theme.text(13)
                                color: option.selected ? Theme.chalk : Theme.dim
                            }
                        }
                        MouseArea {
                            id: optionMouse
                            anchors.fill: parent
                            hoverEnabled: true
                            onClicked: option.modelData === "" ? overlay.choose(false, overlay.choice.preset)
                                                               : overlay.choose(true, option.modelData)
                        }
                    }
                }
            }
        }
    }
}
