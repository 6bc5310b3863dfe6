import QtQuick
import QtQuick.Controls
import Zelk
import "components"
import "root"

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
    font: Theme.text(13)
    palette.window: Theme.ink
    palette.windowText: Theme.chalk
    palette.base: Theme.surface
    palette.text: Theme.chalk
    palette.button: Theme.raised
    palette.buttonText: Theme.chalk
    palette.highlight: Theme.amber
    // The toolkit's controls draw this under chalk text: the bars of its own dialogs and the
    // hovered entries of menus and lists. Lighter than every menu ground (ink, raised), so a
    // hovered entry stands out and its text still reads.
    palette.light: Theme.raisedHover
    palette.highlightedText: Theme.chalk
    // Modal popups dim the window with this at half strength; the toolkit's own grey is
    // lighter than the app's ground and would brighten it instead.
    palette.shadow: "black"
    // Help texts in the app's own look: a raised dark box under chalk, not the toolkit's white one.
    palette.toolTipBase: Theme.raised
    palette.toolTipText: Theme.chalk

    // Closing the window is a quit request; the quit check decides.
    onClosing: (close) => {
        close.accepted = false
        App.quitCheck.request()
    }

    Action {
        id: settingsAction
        text: "设置…"
        shortcut: "Ctrl+,"
        enabled: App.runs.canOpenSettings && !Look.modalOpen
        onTriggered: App.openSettings()
    }
    Action {
        id: quitAction
        text: "退出 ZELK"
        shortcut: "Ctrl+Q"
        onTriggered: App.quitCheck.request()
    }

    menuBar: MenuBar {
        objectName: "menuBar"
        // The ground of an open or hovered title, under chalk.
        palette.mid: window.palette.light
        Menu {
            objectName: "appMenu"
            title: "ZELK"
            ShortcutMenuItem { objectName: "settingsMenuItem"; action: settingsAction }
            MenuSeparator {}
            ShortcutMenuItem { objectName: "quitMenuItem"; action: quitAction }
        }
        Menu {
            objectName: "helpMenu"
            title: "帮助"
            MenuItem {
                objectName: "feedbackMenuItem"
                text: App.feedbackTitle
                onTriggered: App.showFeedback()
            }
        }
    }

    RootView {
        id: content
        objectName: "rootContent"
        anchors.fill: parent
    }

    // The quit check in the app's own look, its buttons in one fixed order every time: the
    // destructive one marked in red on the left, keeping on working the default on the right.
    ModalRegistration { name: "quitCheck"; up: quitDialog.visible }
    Dialog {
        id: quitDialog
        objectName: "quitDialog"
        anchors.centerIn: parent
        width: 440
        modal: true
        closePolicy: Popup.NoAutoClose
        visible: App.quitCheck.asking
        title: App.quitCheck.message
        padding: 20
        background: Rectangle {
            color: Theme.raised
            radius: 12
            border.color: Theme.line
        }
        header: Label {
            objectName: "quitTitle"
            text: quitDialog.title
            wrapMode: Text.Wrap
            color: Theme.chalk
            font: Theme.text(15, Font.DemiBold)
            leftPadding: 20
            rightPadding: 20
            topPadding: 18
        }

        Label {
            objectName: "quitInformative"
            width: parent.width
            text: App.quitCheck.informativeText
            wrapMode: Text.Wrap
            color: Theme.dim
            font: Theme.text(13)
        }

        footer: Item {
            implicitHeight: quitButtons.implicitHeight + 36
            Row {
                id: quitButtons
                objectName: "quitButtons"
                anchors.right: parent.right
                anchors.rightMargin: 20
                anchors.top: parent.top
                spacing: 10
                GhostButton {
                    objectName: "quitConfirmButton"
                    anchors.verticalCenter: parent.verticalCenter
                    text: App.quitCheck.quitButton
                    tint: Theme.bad
                    outline: Theme.alpha(Theme.bad, 0.6)
                    implicitHeight: 44
                    leftPadding: 22
                    rightPadding: 22
                    Accessible.description: "会取消正在进行的任务"
                    onClicked: App.quitCheck.cancelAndQuit()
                }
                PrimaryButton {
                    objectName: "quitKeepButton"
                    anchors.verticalCenter: parent.verticalCenter
                    text: App.quitCheck.keepButton
                    onClicked: App.quitCheck.keepWorking()
                }
            }
        }
        // Return keeps working, as the default button does; the quit needs its own click.
        Shortcut {
            enabled: quitDialog.visible
            sequences: ["Return", "Enter"]
            onActivated: App.quitCheck.keepWorking()
        }
    }
}
