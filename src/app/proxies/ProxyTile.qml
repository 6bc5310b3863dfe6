import QtQuick
import QtQuick.Controls.Basic
import Zelk
import "../qml/components"

// One file of a finished batch: its thumbnail with a badge, and its name. Faded unless its
// proxy is ready or it failed.
Item {
    id: root
    objectName: "proxyTile"
    property var file: ({})
    property var result: null
    property string status

    readonly property bool ready: Proxies.ready(result)
    readonly property bool failed: Proxies.failed(result)
    readonly property string name: {
        const parts = String(file && file.relPath ? file.relPath : "").split("/")
        return parts[parts.length - 1]
    }
    readonly property string thumbnail: file && file.clip && file.clip.thumbnail ? file.clip.thumbnail : ""
    readonly property string tip: (file && file.relPath ? file.relPath : "") + "\n"
                                  + (result && result.message ? result.message : status)

    implicitWidth: 180
    implicitHeight: box.height + 7 + label.implicitHeight
    Accessible.role: Accessible.StaticText
    Accessible.name: name + "，" + status

    HoverHandler { id: hover }
    ToolTip.text: tip
    ToolTip.visible: hover.hovered
    ToolTip.delay: 600

    Item {
        id: box
        objectName: "proxyTileBox"
        width: root.width
        height: width * 9 / 16
        opacity: root.ready || root.failed ? 1 : 0.35

        Rectangle {
            id: clip
            anchors.fill: parent
            radius: 6
            color: Theme.raised
            clip: true
            Symbol {
                visible: !picture.visible
                anchors.centerIn: parent
                name: "film"
                size: 22
                color: Theme.faint
            }
            Image {
                id: picture
                objectName: "proxyTilePicture"
                anchors.fill: parent
                source: root.thumbnail === "" ? "" : "image://thumbs/" + encodeURIComponent(root.thumbnail)
                cache: false
                asynchronous: true
                fillMode: Image.PreserveAspectCrop
                sourceSize.width: 440
                visible: status === Image.Ready && implicitWidth > 0
            }
        }
        // The picture is square: the tile's corners round it.
        CornerMask {
            anchors.fill: parent
            radius: 6
            roundBottom: true
        }
        Rectangle {
            objectName: "proxyTileOutline"
            anchors.fill: parent
            radius: 6
            color: "transparent"
            border.width: root.failed ? 1.5 : 1
            border.color: root.failed ? Theme.bad : Theme.line
        }
        // The mark is cut out of the disc: a dark disc behind it shows it in ink.
        Item {
            objectName: "proxyTileBadge"
            property string symbol: root.ready ? "checkmark.circle.fill" : root.failed ? "xmark.circle.fill" : "minus.circle.fill"
            anchors.top: parent.top
            anchors.right: parent.right
            anchors.margins: 6
            width: 16
            height: 16
            Rectangle {
                anchors.centerIn: parent
                width: 11
                height: 11
                radius: 5.5
                color: Theme.ink
            }
            Symbol {
                anchors.centerIn: parent
                name: parent.symbol
                size: 16
                color: root.ready ? Theme.good : root.failed ? Theme.bad : Theme.alpha(Theme.chalk, 0.6)
            }
        }
    }

    Text {
        id: label
        objectName: "proxyTileName"
        y: box.height + 7
        width: root.width
        text: root.name
        font: Theme.mono(10.5)
        color: root.ready ? Theme.chalk : Theme.dim
        elide: Text.ElideMiddle
        maximumLineCount: 1
    }
}
