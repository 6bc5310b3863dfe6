import QtQuick
import QtQuick.Controls
import Zelk

ApplicationWindow {
    id: window
    objectName: "mainWindow"
    title: "ZELK"
    width: 1100
    height: 740
    minimumWidth: 980
    minimumHeight: 680
    visible: true
    color: "#0e0f12"

    Label {
        anchors.centerIn: parent
        text: "ZELK"
        color: "#e8e8ea"
        font.pixelSize: 28
        font.weight: Font.DemiBold
    }
}
