import QtQuick
import Zelk

// The brand mark's place in a layout: it takes the mark's exact size and draws nothing; the
// introduction layer draws the mark there.
Item {
    id: root
    property real markScale: 1

    implicitWidth: mark.implicitWidth
    implicitHeight: mark.implicitHeight
    Accessible.role: Accessible.StaticText
    Accessible.name: "ZELK 收卡"

    BrandMark {
        id: mark
        visible: false
        markScale: root.markScale
        word: 1
    }

    Component.onCompleted: IntroAnchors.publish("brand", root)
    Component.onDestruction: IntroAnchors.withdraw("brand", root)
}
