import QtQuick
import Zelk
import "../components"

// Text whose characters come in one after another when `shown` turns true (and when it is
// built shown): each rises 0.22·size, fades in and sharpens from a blur of radius 6, 0.055 s
// after the one before. Hiding is immediate. Under reduce motion they only fade.
Row {
    id: root
    property string text
    property bool shown: true
    property real size: 32
    property color color: Theme.chalk

    Accessible.role: Accessible.StaticText
    Accessible.name: text

    Repeater {
        model: Look.view.graphemes(root.text)
        delegate: Item {
            id: glyph
            required property string modelData
            required property int index
            readonly property real delay: index * 0.055
            property real progress: 0
            // The blur's radius: 6 while hidden, none once shown, and none under reduce motion.
            readonly property real blur: Look.reduceMotion ? 0 : 6 * (1 - progress)
            readonly property string text: modelData

            objectName: "typeOnChar" + index
            implicitWidth: face.implicitWidth
            implicitHeight: face.implicitHeight
            Accessible.ignored: true
            opacity: progress
            transform: Translate { y: Look.reduceMotion ? 0 : 0.22 * root.size * (1 - glyph.progress) }

            // The character with room around it for the blur to spread into. It is blurred by
            // drawing it through a texture smaller by about the radius and scaling that back up
            // smoothly, which every scene graph backend draws (the software one too).
            Item {
                id: ink
                objectName: "typeOnInk"
                readonly property real pad: 10
                readonly property real step: 1 + glyph.blur * 0.6
                x: -pad
                y: -pad
                width: face.implicitWidth + 2 * pad
                height: face.implicitHeight + 2 * pad
                layer.enabled: glyph.blur > 0.2
                layer.smooth: true
                layer.textureSize: Qt.size(Math.max(1, Math.round(width / step)), Math.max(1, Math.round(height / step)))
                Text {
                    id: face
                    x: ink.pad
                    y: ink.pad
                    text: glyph.modelData
                    font: Theme.text(root.size, Font.Bold)
                    color: root.color
                }
            }

            function follow() {
                if (root.shown) {
                    appear.restart()
                } else {
                    appear.stop()
                    progress = 0
                }
            }
            Component.onCompleted: follow()
            Connections {
                target: root
                function onShownChanged() { glyph.follow() }
            }

            SequentialAnimation {
                id: appear
                PauseAnimation { duration: glyph.delay * 1000 }
                NumberAnimation {
                    target: glyph; property: "progress"; to: 1; duration: 620
                    easing.type: Easing.BezierSpline; easing.bezierCurve: [0.2, 0.8, 0.2, 1, 1, 1]
                }
            }
        }
    }
}
