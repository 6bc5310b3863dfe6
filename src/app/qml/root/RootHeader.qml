import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zelk
import "../components"
import "../../account"
import "../intro" as Intro
import "../../proxies"

// The window's top row: back, the proxy chip, the account chip and the gear, with the brand
// slot over its centre. Its items wait for `entered`, then rise in one after another.
Rectangle {
    id: header
    objectName: "rootHeader"
    property bool inside: false
    property bool entered: false
    readonly property var account: App.auth ? App.auth.account : undefined
    readonly property bool signedIn: inside && account !== undefined && account !== null
    readonly property bool showBack: App.showBack
    readonly property bool showProxyChip: App.showProxyChip
    // Where the intro lands the brand mark; null on the gate, which has its own.
    readonly property Item brandSlot: inside ? brandLoader.item : null

    implicitHeight: 58
    color: Theme.ink

    RowLayout {
        anchors.fill: parent
        anchors.rightMargin: 8
        spacing: 0

        Item { Layout.preferredWidth: 78 }

        Loader {
            active: header.showBack
            Layout.leftMargin: 6
            sourceComponent: Rise {
                shown: header.entered
                delay: 0.05
                Button {
                    id: back
                    objectName: "backButton"
                    readonly property string label: App.screen === "settings" ? "返回" : "项目"
                    text: label
                    Accessible.name: label
                    height: 30
                    leftPadding: 10
                    rightPadding: 10
                    flat: true
                    background: Item {}
                    contentItem: Row {
                        spacing: 4
                        Symbol {
                            anchors.verticalCenter: parent.verticalCenter
                            name: "chevron.left"
                            size: 13
                            color: Theme.dim
                        }
                        Text {
                            objectName: "backLabel"
                            anchors.verticalCenter: parent.verticalCenter
                            text: back.label
                            color: Theme.dim
                            font: Theme.text(13, Font.Medium)
                        }
                    }
                    onClicked: App.goBack()
                    // Exists only with the button.
                    Shortcut {
                        sequence: "Ctrl+["
                        context: Qt.ApplicationShortcut
                        enabled: !Look.modalOpen
                        onActivated: App.goBack()
                    }
                }
            }
        }

        Item { Layout.fillWidth: true }

        Rise {
            visible: header.showProxyChip
            shown: header.entered
            delay: 0.09
            Layout.rightMargin: 14
            GlobalProxyStatus {}
        }

        Rise {
            visible: header.signedIn
            shown: header.entered
            delay: 0.1
            Layout.rightMargin: 14
            AccountChip {
                auth: App.auth
                account: header.account
                running: App.runs.isRunning
            }
        }

        Rise {
            visible: header.signedIn && !App.runs.hasRun
            shown: header.entered
            delay: 0.1
            Layout.rightMargin: 16
            Button {
                id: gear
                objectName: "gearButton"
                width: 30
                height: 30
                flat: true
                background: Item {}
                Accessible.name: "设置"
                ToolTip.text: "设置（Ctrl+,）"
                ToolTip.visible: hovered
                ToolTip.delay: 600
                hoverEnabled: true
                contentItem: Item {
                    Symbol {
                        objectName: "gearSymbol"
                        anchors.centerIn: parent
                        name: "gearshape"
                        size: 14
                        color: App.screen === "settings" ? Theme.amber : Theme.dim
                    }
                }
                onClicked: App.openSettings()
            }
        }
    }

    Loader {
        id: brandLoader
        active: header.inside
        anchors.centerIn: parent
        sourceComponent: Intro.BrandSlot {
            objectName: "brandSlot"
            markScale: 1
        }
    }
}
