import QtQuick
import Zelk
import "../qml/components"

// The reminder and the cancel button under the run.
Item {
    id: root
    property bool cancelling

    implicitHeight: cancelButton.implicitHeight + 26

    Text {
        anchors.verticalCenter: cancelButton.verticalCenter
        text: "拷卡期间不要拔卡或硬盘"
        font: Theme.text(11.5)
        color: Theme.faint
    }
    GhostButton {
        id: cancelButton
        objectName: "cancelRunButton"
        anchors.right: parent.right
        tint: Theme.chalk
        text: root.cancelling ? "正在取消…" : "取消拷卡"
        enabled: !root.cancelling
        onClicked: Runs.cancel()
    }
}
