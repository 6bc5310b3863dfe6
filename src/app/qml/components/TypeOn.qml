import QtQuick
import Zelk

// Stand-in for the typed title until the greeting lands: `text` appears character by
// character once `started`; under reduce motion it appears whole.
Text {
    id: root
    property string fullText
    property bool started: false
    property real size: 22
    property int typed: 0

    text: fullText.slice(0, App.reduceMotion ? fullText.length : typed)
    font: Theme.text(size, Font.Bold)
    color: Theme.chalk
    onFullTextChanged: typed = started ? fullText.length : 0

    Timer {
        running: root.started && !App.reduceMotion && root.typed < root.fullText.length
        interval: 55
        repeat: true
        onTriggered: root.typed += 1
    }
}
