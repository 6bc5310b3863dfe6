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

    // Closing the window is a quit request; the quit check decides.
    onClosing: (close) => {
        close.accepted = false
        App.quitCheck.request()
    }

    Action {
        id: settingsAction
        text: "设置…"
        shortcut: "Ctrl+,"
        enabled: App.canOpenSettings && !App.modalOpen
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
            MenuItem { objectName: "settingsMenuItem"; action: settingsAction }
            MenuSeparator {}
            MenuItem { objectName: "quitMenuItem"; action: quitAction }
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

        Label {
            objectName: "quitInformative"
            width: parent.width
            text: App.quitCheck.informativeText
            wrapMode: Text.Wrap
        }

        footer: DialogButtonBox {
            Button {
                objectName: "quitKeepButton"
                text: App.quitCheck.keepButton
                highlighted: true
                onClicked: App.quitCheck.keepWorking()
            }
            Button {
                objectName: "quitConfirmButton"
                text: App.quitCheck.quitButton
                onClicked: App.quitCheck.cancelAndQuit()
            }
        }
    }
}
