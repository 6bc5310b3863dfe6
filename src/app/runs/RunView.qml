import QtQuick
import Zelk
import "../qml/components"

// The page of a run: nothing without one, the result once it is finished, otherwise its
// progress, one large card when it copies exactly one and the batch layout for any other count.
// It keeps no state: every figure comes from `Runs.run` as the model publishes it.
Item {
    id: root
    objectName: "runView"
    anchors.fill: parent
    // Handed down by the root view once its content has come in.
    property bool entered: true
    readonly property var run: Runs.run !== undefined && Runs.run !== null ? Runs.run : null

    RunFlow {
        id: runFlow
        run: root.run
    }

    Loader {
        anchors.fill: parent
        sourceComponent: !root.run ? null : root.run.finished ? resultPage : progressPage
    }

    Component {
        id: resultPage
        ResultView { run: root.run }
    }
    Component {
        id: progressPage
        Reveal {
            id: reveal
            entered: root.entered
            Loader {
                anchors.fill: parent
                sourceComponent: runFlow.cardCount === 1 ? single : batch
            }
            Component {
                id: single
                Rise {
                    shown: reveal.shown
                    delay: 0
                    // One card: its roles reach the layout through a one-row repeater, so that
                    // a tick updates the layout in place.
                    Repeater {
                        model: root.run.cards
                        delegate: SingleProgress {
                            objectName: "singleProgress"
                            width: reveal.width
                            height: reveal.height
                            run: root.run
                            flow: runFlow
                            cancelling: root.run.cancelling
                        }
                    }
                }
            }
            Component {
                id: batch
                BatchProgress {
                    objectName: "batchProgress"
                    run: root.run
                    flow: runFlow
                    shown: reveal.shown
                }
            }
        }
    }
}
