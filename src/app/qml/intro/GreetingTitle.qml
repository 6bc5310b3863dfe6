import QtQuick
import Zelk
import "../components"

// The home page's greeting headline. It shows once the greeting layer has landed on it
// (`greet` done, as it is outside the root view) and publishes itself as the landing place.
Text {
    id: root
    property int greet: GreetPhase.Done

    font: Theme.text(32, Font.Bold)
    color: Theme.chalk
    maximumLineCount: 1
    opacity: greet === GreetPhase.Done ? 1 : 0

    Component.onCompleted: IntroAnchors.publish("greet", root)
    Component.onDestruction: IntroAnchors.withdraw("greet", root)
}
