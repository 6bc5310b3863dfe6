import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Basic
import Zelk
import "../qml/components"

// Asks before a proxy batch is cancelled; proxies already made stay. Setting `session` to a
// batch id opens it; it clears `session` when it closes, whichever way. "取消生成" says
// `confirmed` with the batch it was opened for; the page that opened it cancels that batch.
Dialog {
    id: dialog
    objectName: "confirmProxyCancellation"
    property string session
    property string presented
    signal confirmed(string batch)

    parent: Overlay.overlay
    anchors.centerIn: parent
    width: 340
    modal: true
    // Opened, not bound: closing a popup would break a binding on `visible`.
    onSessionChanged: if (session !== "") open()
    ModalRegistration { name: "proxyCancelConfirm"; up: dialog.visible }
    onAboutToShow: presented = session
    onClosed: session = ""
    closePolicy: Popup.CloseOnEscape
    padding: 20
    title: "取消生成代理？"

    background: Rectangle {
        color: Theme.raised
        radius: 12
        border.color: Theme.line
    }
    header: Label {
        objectName: "confirmProxyCancellationTitle"
        text: dialog.title
        color: Theme.chalk
        font: Theme.text(15, Font.DemiBold)
        leftPadding: 20
        rightPadding: 20
        topPadding: 18
    }
    Label {
        objectName: "confirmProxyCancellationText"
        width: parent.width
        text: "已生成的代理会保留。"
        wrapMode: Text.Wrap
        color: Theme.dim
        font: Theme.text(13)
    }
    footer: Item {
        implicitHeight: keep.implicitHeight + 36
        Row {
            anchors.right: parent.right
            anchors.rightMargin: 20
            anchors.top: parent.top
            spacing: 10
            GhostButton {
                id: keep
                objectName: "keepProxyButton"
                anchors.verticalCenter: parent.verticalCenter
                text: "继续生成"
                onClicked: dialog.close()
            }
            GhostButton {
                objectName: "cancelProxyConfirmButton"
                anchors.verticalCenter: parent.verticalCenter
                text: "取消生成"
                tint: Theme.bad
                onClicked: {
                    dialog.confirmed(dialog.presented)
                    dialog.close()
                }
            }
        }
    }
}
