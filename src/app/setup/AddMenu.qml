import QtQuick
import QtQuick.Controls.Basic
import Zelk
import "../qml/components"

// The source pane's "其他卡…": the other volumes by name and size, then a folder chooser.
Item {
    id: root
    property var volumes: []
    signal pick()
    signal choose(var url)

    readonly property bool hovered: mouse.containsMouse
    implicitWidth: label.implicitWidth
    implicitHeight: label.implicitHeight

    OutlinedLabel {
        id: label
        objectName: "addMenuButton"
        title: "其他卡…"
        symbol: "plus"
        dashed: true
        hovered: root.hovered || menu.visible
    }
    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        onClicked: menu.popup(0, root.height + 4)
    }
    Accessible.role: Accessible.ButtonMenu
    Accessible.name: "其他卡…"

    ModalRegistration { name: "addMenu"; up: menu.visible }
    Menu {
        id: menu
        objectName: "addMenu"
        // The volume chosen, acted on once the menu has closed. Acted on at once, the card
        // taken leaves the list and its entry is made again while its own click is still
        // being handled: the menu would miss that click, stay open, and follow the button
        // to its new place.
        property var chosen: null
        onClosed: {
            const url = chosen
            chosen = null
            if (url !== null)
                root.choose(url)
        }
        background: Rectangle {
            implicitWidth: 300
            color: Theme.raised
            radius: 8
            border.color: Theme.line
        }
        Instantiator {
            // Made as the menu opens: the list changes with every drive plugged in or out.
            active: menu.visible
            model: root.volumes
            delegate: MenuItem {
                required property var modelData
                required property int index
                objectName: "addMenuVolume" + index
                text: Sources.layout.volumeEntry(modelData)
                readonly property string symbol: modelData.removable ? "externaldrive" : "internaldrive"
                // Where a shared label carries its mount point, the mount point gives up its start:
                // the label, the mount folder's own name and the size always show.
                readonly property string shown: modelData.shownName || modelData.name
                readonly property string where: shown === modelData.name ? "" : shown.slice(modelData.name.length + 3)
                contentItem: Row {
                    id: entry
                    spacing: 8
                    Symbol {
                        id: entrySymbol
                        anchors.verticalCenter: parent.verticalCenter
                        name: entry.parent.symbol
                        size: 14
                    }
                    Row {
                        anchors.verticalCenter: parent.verticalCenter
                        Text {
                            id: entryName
                            objectName: "addMenuEntryName"
                            text: entry.parent.where === "" ? modelData.name : modelData.name + " · "
                            font: Theme.text(13)
                            color: Theme.chalk
                        }
                        Text {
                            objectName: "addMenuEntryWhere"
                            width: Math.max(0, Math.min(implicitWidth, entry.width - entrySymbol.width - entryName.width
                                                        - entrySize.implicitWidth - 2 * entry.spacing))
                            visible: text !== ""
                            text: entry.parent.where
                            elide: Text.ElideLeft
                            font: Theme.text(13)
                            color: Theme.chalk
                        }
                    }
                    Text {
                        id: entrySize
                        objectName: "addMenuEntrySize"
                        anchors.verticalCenter: parent.verticalCenter
                        text: "（" + Fmt.bytes(modelData.total) + "）"
                        font: Theme.text(13)
                        color: Theme.chalk
                    }
                }
                onTriggered: menu.chosen = modelData.url
            }
            onObjectAdded: (index, object) => menu.insertItem(index, object)
            onObjectRemoved: (index, object) => menu.removeItem(object)
        }
        MenuSeparator {
            objectName: "addMenuSeparator"
            visible: root.volumes.length > 0
            height: visible ? implicitHeight : 0
        }
        MenuItem {
            objectName: "addMenuPick"
            text: "选择文件夹…"
            contentItem: Text {
                leftPadding: 22
                text: parent.text
                font: Theme.text(13)
                color: Theme.chalk
                verticalAlignment: Text.AlignVCenter
            }
            onTriggered: root.pick()
        }
    }
}
