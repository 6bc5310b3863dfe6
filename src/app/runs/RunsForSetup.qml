import QtQuick
import Zelk

// What the set-up page reads and asks of the runs, handed to it by the page that shows it: why a
// copy can't start now, and starting one.
QtObject {
    readonly property string startBlocker: Runs.startBlocker ? Runs.startBlocker : ""

    function start() { Runs.start() }
}
