import QtQuick
import QtQuick.Controls.Basic
import Zelk

// The tile of one copy source: its card name over its folder, with the preview action.
// `size` is "large", "regular" or "compact".
Rectangle {
    id: card
    required property var item
    property string size: "large"
    property date date
    signal preview()

    implicitHeight: size === "compact" ? 140 : size === "regular" ? 150 : 168
    color: Theme.surface
    radius: 10
    border.width: 1
    border.color: Theme.line

    Column {
        x: 14
        y: 14
        width: parent.width - 28
        spacing: 4
        MiniCard {
            width: card.size === "compact" ? 16 : 20
            color: Theme.amber
        }
        Text {
            objectName: "sourceCardName"
            width: parent.width
            text: card.item.cardName
            font: Theme.figure(card.size === "compact" ? 20 : 26)
            color: Theme.chalk
            elide: Text.ElideMiddle
        }
        Text {
            width: parent.width
            text: SetupLayout.standardPath(card.item.url)
            font: Theme.mono(10)
            color: Theme.dim
            elide: Text.ElideMiddle
        }
    }
    GhostButton {
        objectName: "sourcePreviewButton"
        anchors.left: parent.left
        anchors.bottom: parent.bottom
        anchors.margins: 12
        text: "预览"
        symbol: "film"
        onClicked: card.preview()
    }
}
