import QtQuick
import Zelk
import "../components"

// The brand mark: the icon and "ZELK 收卡", `markScale` times the header's size. `word` (0…1)
// brings the words in from 18·s to the left; at 0 the icon stands alone mid-row.
Item {
    id: root
    property real markScale: 1
    property real word: 1
    // The application icon; without one, a chalk rounded square stands in.
    property url icon: Look.view.image("app_icon")

    readonly property real s: markScale
    readonly property real rowWidth: 34 * s + 10 * s + words.implicitWidth

    implicitWidth: rowWidth
    implicitHeight: 34 * s
    width: implicitWidth
    height: implicitHeight

    Row {
        id: words
        objectName: "brandWords"
        x: 44 * root.s + 18 * root.s * (root.word - 1)
        y: (root.height - height) / 2
        topPadding: 6 * root.s
        spacing: 7 * root.s
        opacity: root.word

        Text {
            id: figure
            text: "ZELK"
            font: Theme.figure(27 * root.s, 1.5 * root.s)
            color: Theme.chalk
        }
        Text {
            anchors.baseline: figure.baseline
            text: "收卡"
            font: Theme.text(12 * root.s, Font.Bold, 2 * root.s)
            color: Theme.amber
        }
    }

    Item {
        objectName: "brandIcon"
        x: (1 - root.word) * (root.rowWidth - 34 * root.s) / 2
        width: 34 * root.s
        height: 34 * root.s

        Image {
            id: picture
            anchors.fill: parent
            source: root.icon
            // The mark is drawn as SVG: rendered once, large enough for the intro's 2.7×.
            sourceSize.width: 128
            sourceSize.height: 128
            visible: status === Image.Ready
            smooth: true
            mipmap: true
        }
        Rectangle {
            objectName: "brandSquare"
            anchors.fill: parent
            visible: picture.status !== Image.Ready
            radius: 8 * root.s
            color: Theme.chalk
        }
    }
}
