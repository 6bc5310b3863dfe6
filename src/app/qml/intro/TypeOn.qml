import QtQuick
import Zelk
import "../components"

// Text whose characters come in one after another when `shown` turns true (and when it is
// built shown): each rises 0.22·size and fades in, 0.055 s after the one before. Hiding is
// immediate. Under reduce motion they only fade.
Row {
    id: root
    property string text
    property bool shown: true
    property real size: 32
    property color color: Theme.chalk

    Accessible.role: Accessible.StaticText
    Accessible.name: text

    Repeater {
        model: ViewRules.graphemes(root.text)
        delegate: Text {
            id: glyph
            required property string modelData
            required property int index
            readonly property real delay: index * 0.055
            property real progress: 0

            objectName: "typeOnChar" + index
            text: modelData
            font: Theme.text(root.size, Font.Bold)
            color: root.color
            Accessible.ignored: true
            opacity: progress
            transform: Translate { y: App.reduceMotion ? 0 : 0.22 * root.size * (1 - glyph.progress) }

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
