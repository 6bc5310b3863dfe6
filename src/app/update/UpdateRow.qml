import QtQuick
import QtQuick.Controls.Basic
import Zelk
import "../qml/components"
import "../account"

// The settings row of the updater: the running version, a short status, and the install or
// the check button. Its help text is the updater's full status.
Item {
    id: root
    objectName: "updateRow"
    // The app's own, unless the page gives another.
    property QtObject updater: App.updater
    // Whether proxy work runs or waits, as the page knows it: an install waits for it.
    property bool proxiesBusy: false

    AccountState { id: accountState }

    readonly property bool offered: !!updater && updater.hasAvailable
    implicitHeight: Math.max(texts.implicitHeight, buttons.implicitHeight) + 22

    HoverHandler { id: hover }
    ToolTip.text: updater ? updater.rowStatus : ""
    ToolTip.visible: hover.hovered && ToolTip.text !== ""
    ToolTip.delay: 600

    Column {
        id: texts
        anchors.left: parent.left
        anchors.verticalCenter: parent.verticalCenter
        spacing: 3
        Text {
            objectName: "updateRowVersion"
            text: "版本 " + (root.updater ? root.updater.currentVersion : "")
            font: Theme.text(13.5, Font.DemiBold)
            color: Theme.chalk
        }
        Text {
            objectName: "updateRowStatus"
            visible: !!root.updater && root.updater.rowShortStatus !== ""
            text: root.updater ? root.updater.rowShortStatus : ""
            font: Theme.text(12)
            color: root.updater && root.updater.rowFailed ? Theme.bad : root.offered ? Theme.good : Theme.dim
        }
    }
    Row {
        id: buttons
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        spacing: 12
        BusyIndicator {
            objectName: "updateRowSpinner"
            visible: !!root.updater && (root.updater.working || root.updater.checking)
            running: visible
            width: 20
            height: 20
            anchors.verticalCenter: parent.verticalCenter
        }
        UpdateInstallButton {
            visible: root.offered && root.updater.installsItself
            updater: root.updater
            proxiesBusy: root.proxiesBusy
            anchors.verticalCenter: parent.verticalCenter
        }
        GhostButton {
            objectName: "updateCheckButton"
            visible: !root.offered
            anchors.verticalCenter: parent.verticalCenter
            tint: Theme.chalk
            text: "检查更新"
            enabled: !!root.updater && !root.updater.checking
            onClicked: root.updater.check(accountState.updateBase(), true)
        }
    }
}
