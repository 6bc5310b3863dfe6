import QtQuick

// Stand-in for the brand mark until the brand introduction lands: the wordmark at `scale`.
Item {
    id: root
    property real markScale: 1

    implicitWidth: mark.implicitWidth * markScale
    implicitHeight: mark.implicitHeight * markScale

    Text {
        id: mark
        objectName: "brandMark"
        anchors.centerIn: parent
        scale: root.markScale
        text: "ZELK"
        font: Theme.figure(22, 4)
        color: Theme.chalk
    }
}
