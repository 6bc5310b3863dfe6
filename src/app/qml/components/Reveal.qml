import QtQuick

// The frame of a page or sheet whose blocks rise in. `shown` turns true once the page is on
// screen and `entered` (handed down by the root view; true elsewhere) is true; each block is a
// Rise bound to it.
Item {
    id: root
    property bool entered: true
    property bool appeared: false
    readonly property bool shown: appeared && entered

    // After the first frame's turn, so that the blocks start hidden and animate in. A page
    // replaced before then is gone by the time this runs.
    Component.onCompleted: Qt.callLater(function () { if (root) root.appeared = true })
}
