import QtQuick
import "../../components"

// Placeholder until the real view lands; it takes the real view's inputs.
Item {
    id: root
    objectName: "homeView"
    // Where the greeting lands.
    readonly property Item greetingTitle: title
    Text {
        id: title
        objectName: "greetingTitle"
        anchors.horizontalCenter: parent.horizontalCenter
        y: 36
        text: " "
        font: Theme.text(30, Font.Bold)
    }
    anchors.fill: parent
    Text {
        anchors.centerIn: parent
        visible: root.width > 0 && root.height > 0
        text: "HomeView"
        color: Theme.faint
        font: Theme.text(13)
    }
}
