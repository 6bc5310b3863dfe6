import QtQuick
import QtQuick.Controls.Basic
import Zelk
import "../qml/components"

// The home page's offer of a newer release; nothing, and no space, without one.
Item {
    id: root
    objectName: "updateBanner"
    // The app's own, unless the page gives another.
    property QtObject updater: App.updater
    // Whether proxy work runs or waits, as the page knows it: an install waits for it.
    property bool proxiesBusy: false

    readonly property bool offered: !!updater && updater.hasAvailable
    readonly property string detail: updater ? updater.bannerDetail : ""
    visible: offered
    implicitHeight: offered ? box.height + 12 : 0

    Rectangle {
        id: box
        width: root.width
        height: Math.max(texts.implicitHeight, install.implicitHeight) + 28
        radius: 12
        color: Theme.alpha(Theme.good, 0.08)
        border.width: 1
        border.color: Theme.alpha(Theme.good, 0.4)

        Symbol {
            id: mark
            x: 18
            anchors.verticalCenter: parent.verticalCenter
            name: "arrow.down.circle.fill"
            size: 20
            color: Theme.good
        }
        Column {
            id: texts
            anchors.left: mark.right
            anchors.leftMargin: 14
            anchors.right: tools.left
            anchors.rightMargin: 14
            anchors.verticalCenter: parent.verticalCenter
            spacing: 3
            Text {
                objectName: "updateBannerTitle"
                text: "ZELK " + (root.updater ? root.updater.availableVersion : "") + " 可以更新了"
                font: Theme.text(13.5, Font.Bold)
                color: Theme.chalk
            }
            Text {
                objectName: "updateBannerDetail"
                width: parent.width
                text: root.detail
                font: Theme.text(12)
                color: Theme.dim
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
            }
        }
        Row {
            id: tools
            anchors.right: parent.right
            anchors.rightMargin: 18
            anchors.verticalCenter: parent.verticalCenter
            spacing: 14
            BusyIndicator {
                objectName: "updateBannerSpinner"
                visible: root.updater && root.updater.working
                running: visible
                width: 20
                height: 20
                anchors.verticalCenter: parent.verticalCenter
            }
            UpdateInstallButton {
                id: install
                updater: root.updater
                proxiesBusy: root.proxiesBusy
                visible: !!root.updater && root.updater.installsItself
                anchors.verticalCenter: parent.verticalCenter
            }
        }
    }
}
