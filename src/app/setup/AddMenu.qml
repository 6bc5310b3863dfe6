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
            implicitWidth: 240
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
                contentItem: Row {
                    spacing: 8
                    Symbol {
                        anchors.verticalCenter: parent.verticalCenter
                        name: parent.parent.symbol
                        size: 14
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: parent.parent.text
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
