import QtQuick
import QtQuick.Controls
import Zelk
import "components"

ApplicationWindow {
    id: window
    objectName: "mainWindow"
    title: "ZELK"
    width: 1100
    height: 740
    minimumWidth: 980
    minimumHeight: 680
    visible: true
    color: Theme.ink

    Label {
        anchors.centerIn: parent
        text: "ZELK"
        color: Theme.chalk
        font: Theme.figure(28, 1.5)
    }
}
