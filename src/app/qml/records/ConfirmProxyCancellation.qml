import QtQuick
import QtQuick.Controls
import Zelk
import "../components"

// Asks before a proxy batch is cancelled; proxies already made stay. Open it with `session`
// set; it clears `session` when it closes, whichever way.
Dialog {
    id: dialog
    objectName: "confirmProxyCancellation"
    property string session

    parent: Overlay.overlay
    anchors.centerIn: parent
    width: 340
    modal: true
    // Opened, not bound: closing a popup would break a binding on `visible`.
    onSessionChanged: if (session !== "") open()
    closePolicy: Popup.CloseOnEscape
    padding: 20
    title: "取消生成代理？"
    background: Rectangle {
        color: Theme.raised
        radius: 12
        border.color: Theme.line
    }
    header: Label {
        objectName: "confirmProxyTitle"
        text: dialog.title
        color: Theme.chalk
        font: Theme.text(15, Font.DemiBold)
        leftPadding: 20
        rightPadding: 20
        topPadding: 18
    }
    Label {
        objectName: "confirmProxyText"
        width: parent.width
        text: "已生成的代理会保留。"
        wrapMode: Text.Wrap
        color: Theme.chalk
        font: Theme.text(13)
    }
    footer: Item {
        implicitHeight: stopButton.implicitHeight + 36
        Row {
            anchors.right: parent.right
            anchors.rightMargin: 20
            anchors.top: parent.top
            spacing: 10
            GhostButton {
                objectName: "keepProxiesButton"
                anchors.verticalCenter: parent.verticalCenter
                text: "继续生成"
                onClicked: dialog.close()
            }
            PrimaryButton {
                id: stopButton
                objectName: "stopProxiesButton"
                text: "取消生成"
                onClicked: {
                    App.cancelProxySession(dialog.session)
                    dialog.close()
                }
            }
        }
    }
    onClosed: session = ""
}
