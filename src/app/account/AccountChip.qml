import QtQuick
import QtQuick.Controls.Basic
import Zelk
import "../qml/components"

// The account menu in the header while an account is signed in: a dot (good online, faint
// offline) and the name; the menu shows the e-mail, the offline note and the log-out entry.
Button {
    id: chip
    objectName: "accountChip"
    property AuthStore auth
    property var account
    // A run is in progress: logging out waits for it.
    property bool running: false

    AccountMenu {
        id: menu
        auth: chip.auth
        account: chip.account
        running: chip.running
    }

    hoverEnabled: true
    leftPadding: 10
    rightPadding: 10
    topPadding: 4
    bottomPadding: 4
    readonly property string tip: menu.tooltip
    Accessible.name: tip
    ToolTip.text: tip
    ToolTip.visible: hovered && !popup.visible
    ToolTip.delay: 600
    onClicked: popup.open()

    contentItem: Row {
        spacing: 7
        Rectangle {
            objectName: "accountDot"
            anchors.verticalCenter: parent.verticalCenter
            width: 6
            height: 6
            radius: 3
            color: menu.offline ? Theme.faint : Theme.good
        }
        Text {
            objectName: "accountName"
            anchors.verticalCenter: parent.verticalCenter
            text: menu.name
            elide: Text.ElideRight
            maximumLineCount: 1
            font: Theme.text(12.5, Font.Medium)
            color: Theme.chalk
        }
    }
    background: Rectangle {
        radius: 7
        color: Theme.alpha(Theme.chalk, chip.down || popup.visible ? 0.12 : chip.hovered ? 0.07 : 0)
    }

    component Entry: MenuItem {
        id: entry
        // Plain text, not a choice.
        property bool note: false
        implicitHeight: visible ? Math.max(30, contentItem.implicitHeight + 12) : 0
        height: implicitHeight
        leftPadding: 12
        rightPadding: 12
        contentItem: Text {
            text: entry.text
            wrapMode: Text.Wrap
            font: Theme.text(12.5)
            color: entry.note ? Theme.dim : entry.enabled ? Theme.chalk : Theme.faint
        }
        background: Rectangle {
            radius: 5
            color: !entry.note && entry.enabled && entry.highlighted ? Theme.alpha(Theme.chalk, 0.09) : "transparent"
        }
    }

    ModalRegistration { name: "accountMenu"; up: popup.visible }
    Menu {
        id: popup
        objectName: "accountMenu"
        y: chip.height + 4
        width: 280
        padding: 6
        background: Rectangle {
            radius: 9
            color: Theme.raised
            border.width: 1
            border.color: Theme.line
        }

        Entry {
            objectName: "accountMenuEmail"
            note: true
            enabled: false
            text: menu.email
        }
        Entry {
            objectName: "accountMenuOffline"
            note: true
            enabled: false
            visible: menu.offline
            text: "现在离线：照常能拷卡，联网后自动确认登录"
        }
        MenuSeparator {
            contentItem: Rectangle {
                implicitHeight: 1
                color: Theme.line
            }
        }
        Entry {
            objectName: "logoutMenuItem"
            text: "退出登录"
            enabled: menu.canLogOut
            onTriggered: menu.logOut()
        }
    }
}
