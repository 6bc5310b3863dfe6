import QtQuick
import "../components"

// Placeholder until the result screen lands; it takes the real view's inputs.
Item {
    id: root
    objectName: "resultView"
    property var run
    Text {
        anchors.centerIn: parent
        text: "ResultView"
        color: Theme.faint
        font: Theme.text(13)
    }
}
