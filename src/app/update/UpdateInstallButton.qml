import QtQuick
import Zelk
import "../qml/components"
import "../account"

// Installs the found release. It says why it waits, and is off while an install, a copy or
// proxy work is under way; what happens next the updater reports in its state.
GhostButton {
    id: root
    objectName: "updateInstallButton"
    property QtObject updater
    // Whether proxy work runs or waits, as the page that shows the button knows it.
    property bool proxiesBusy: false

    AccountState { id: accountState }

    tint: Theme.good
    text: updater && updater.working ? "正在更新…" : proxiesBusy ? "等待代理任务结束" : "更新并重新打开"
    enabled: !!updater && updater.canInstall
    onClicked: updater.install(accountState.updateBase())
}
