import QtQuick
import QtQuick.Controls
import "../components"

// A modal sheet over the window, open while `open` holds; Esc closes it. The owner clears
// its model property in onClosed.
Popup {
    id: sheet
    property bool open: false
    property real sheetWidth: 600
    property real sheetHeight: 400
    default property alias content: body.data

    parent: Overlay.overlay
    anchors.centerIn: parent
    width: sheetWidth
    height: sheetHeight
    padding: 0
    modal: true
    visible: open
    closePolicy: Popup.CloseOnEscape
    focus: true
    background: Rectangle {
        color: Theme.ink
        radius: 12
        border.color: Theme.line
    }
    Item {
        id: body
        anchors.fill: parent
    }
}
