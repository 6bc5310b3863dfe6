import QtQuick
import QtQuick.Controls.Basic
import Zelk
import "../qml/components"

// One clip of the card preview: its still fitted on ink in a 16:9 frame, then its name,
// running time, picture format and codec. The request starts when the tile is built and is
// cancelled when it goes.
Rectangle {
    id: tile
    required property string url
    required property string path
    required property var loader

    readonly property alias request: clipState
    implicitHeight: column.implicitHeight
    color: Theme.surface
    radius: 8

    PreviewClip {
        id: clipState
        loader: tile.loader
        path: tile.url
    }

    Column {
        id: column
        width: parent.width

        Rectangle {
            id: picture
            objectName: "tilePicture"
            width: parent.width
            height: width * 9 / 16
            color: Theme.cardInk
            radius: 8
            clip: true
            // Square lower corners: only the tile's top is rounded.
            Rectangle {
                anchors.bottom: parent.bottom
                width: parent.width
                height: parent.radius
                color: Theme.cardInk
            }
            Image {
                objectName: "tileImage"
                anchors.fill: parent
                visible: clipState.state === "shown"
                source: clipState.image
                cache: false
                fillMode: Image.PreserveAspectFit
            }
            Row {
                objectName: "tileUnavailable"
                anchors.centerIn: parent
                visible: clipState.state === "none"
                spacing: 5
                Symbol {
                    anchors.verticalCenter: parent.verticalCenter
                    name: "film"
                    size: 11
                    color: Theme.dim
                }
                Text {
                    objectName: "tileUnavailableText"
                    anchors.verticalCenter: parent.verticalCenter
                    text: "无法预览"
                    font: Theme.text(11)
                    color: Theme.dim
                }
            }
            BusyIndicator {
                objectName: "tileSpinner"
                anchors.centerIn: parent
                width: 22
                height: 22
                visible: clipState.state === "loading"
                running: visible
                Accessible.name: "正在读取片段"
            }
        }

        Column {
            x: 10
            width: parent.width - 20
            topPadding: 10
            bottomPadding: 10
            spacing: 5

            Text {
                id: nameText
                objectName: "tileName"
                readonly property string tip: tile.path
                width: parent.width
                text: tile.url.substring(tile.url.lastIndexOf("/") + 1)
                font: Theme.mono(11)
                color: Theme.dim
                elide: Text.ElideMiddle
                HoverHandler { id: nameHover }
                ToolTip.text: tip
                ToolTip.visible: nameHover.hovered
                ToolTip.delay: 600
            }
            Row {
                width: parent.width
                spacing: 8
                Text {
                    id: durationText
                    objectName: "tileDuration"
                    text: clipState.duration
                    font: Theme.mono(10)
                    color: Theme.dim
                }
                Text {
                    objectName: "tileFormat"
                    width: parent.width - durationText.width - parent.spacing
                    text: clipState.format
                    font: Theme.mono(10)
                    color: Theme.dim
                    elide: Text.ElideRight
                }
            }
            Text {
                objectName: "tileCodec"
                width: parent.width
                text: clipState.codec
                font: Theme.mono(10)
                color: Theme.dim
                elide: Text.ElideRight
            }
        }
    }

    // A still as wide as the tile is square: the tile's top corners round it.
    CornerMask {
        objectName: "tileCorners"
        width: parent.width
        height: picture.height
        radius: 8
    }
    // The outline, drawn inside the edge and over the picture.
    Rectangle {
        anchors.fill: parent
        radius: 8
        color: "transparent"
        border.width: 1
        border.color: Theme.line
    }
}
