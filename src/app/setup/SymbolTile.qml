import QtQuick
import "../qml/components"

// A symbol on a faint rounded square, 34 wide, at the start of an offer row.
Rectangle {
    property alias symbol: glyph.name
    width: 34
    height: 34
    radius: 7
    color: Theme.alpha(Theme.chalk, 0.08)
    Symbol {
        id: glyph
        anchors.centerIn: parent
        size: 17
        color: Theme.chalk
    }
}
