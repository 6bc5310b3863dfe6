import QtQuick
import Zelk
import "../qml/components"

// The film gate: the strip with the file's frames, and under it the source's and the proxy's
// size and codec. The strip redraws on animation frames at most 30 times a second, or once per
// change under reduce motion.
Item {
    id: root
    objectName: "filmGate"
    property var file: null
    property var progress: null
    property string preset: Proxies.presets.h2641080p

    implicitHeight: 164
    Accessible.role: Accessible.Graphic
    Accessible.name: "原始规格 " + gate.originalSpec + "，代理规格 " + gate.proxySpec

    // Lower than its natural 164, the strip is drawn whole and scaled down; captions keep size.
    readonly property real drawingScale: Math.min(1, (root.height - 5 - caption.height) / (164 - 5 - caption.height))
    FilmGateItem {
        id: gate
        objectName: "filmGateDrawing"
        width: root.width / root.drawingScale
        height: 164 - 5 - caption.height
        scale: root.drawingScale
        transformOrigin: Item.TopLeft
        file: root.file
        progress: root.progress
        preset: root.preset
        ink: Theme.ink
        raised: Theme.raised
        chalk: Theme.chalk
        dim: Theme.dim
        amber: Theme.amber
        cardInk: Theme.cardInk
        labelFamily: Theme.monoFamily
        Component.onCompleted: root.still()
        onFileChanged: root.still()
        onProgressChanged: root.still()
        onPresetChanged: root.still()
    }

    function still() {
        if (Look.reduceMotion)
            gate.step(-1, Proxies.uptime())
    }
    Connections {
        target: Look
        function onReduceMotionChanged() { root.still() }
    }

    FrameAnimation {
        id: frames
        property real since: 1
        running: !Look.reduceMotion && root.visible
        onTriggered: {
            since += frameTime
            if (since < 1 / 30)
                return
            since = 0
            gate.step(elapsedTime, Proxies.uptime())
        }
    }

    Item {
        id: caption
        y: gate.height * root.drawingScale + 5
        width: root.width
        height: original.implicitHeight
        Text {
            id: original
            objectName: "originalSpec"
            x: 8
            text: gate.originalSpec
            font: Theme.mono(11)
            color: Theme.dim
            elide: Text.ElideRight
            width: Math.min(implicitWidth, caption.width / 2 - 8)
        }
        Text {
            objectName: "proxySpec"
            anchors.right: parent.right
            anchors.rightMargin: 8
            text: gate.proxySpec
            font: Theme.mono(11)
            color: Theme.dim
            elide: Text.ElideLeft
            width: Math.min(implicitWidth, caption.width / 2 - 8)
        }
    }
}
