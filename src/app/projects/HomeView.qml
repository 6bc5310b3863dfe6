import QtQuick
import QtQuick.Controls.Basic
import Zelk
import "../qml/components"
import "../qml/intro"
import "../update"
import "../account"
import "../proxies"
import "../setup"

// The home page: the greeting, a newer release, the cards inserted now and every project.
// Every action hands over: a copy opens the project picker, a tile the project page.
Item {
    id: root
    objectName: "homeView"
    // Handed down by the root view: the greeting's landing, and whether the app was entered.
    property int greet: GreetPhase.Done
    property bool entered: true
    // Where the greeting lands.
    readonly property Item greetingTitle: title

    readonly property var account: accountState.account
    readonly property var projects: Projects.summaries.rows
    readonly property var cards: drives.detectedCards
    anchors.fill: parent

    function copyNewCard() {
        drives.cancelAutomaticStart()
        Projects.picker = { cards: [], switching: false }
    }

    AccountState { id: accountState }
    DriveActions { id: drives }
    ProxyWork { id: proxyWork }

    Shortcut {
        objectName: "copyNewCardShortcut"
        sequence: "Ctrl+N"
        enabled: !Look.modalOpen
        onActivated: root.copyNewCard()
    }

    Reveal {
        id: reveal
        anchors.fill: parent
        entered: root.entered

        Flickable {
            id: page
            objectName: "homeScroll"
            anchors.fill: parent
            contentWidth: width
            contentHeight: column.height + 72
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

            Column {
                id: column
                y: 36
                width: Math.min(1000, page.width - 112)
                x: (page.width - width) / 2

                Item {
                    width: parent.width
                    height: Math.max(title.implicitHeight, newCard.implicitHeight) + 26
                    GreetingTitle {
                        id: title
                        objectName: "greetingTitle"
                        y: (parent.height - 26 - height) / 2
                        width: Math.min(implicitWidth, parent.width - newCard.width - 20)
                        greet: root.greet
                        text: App.greeting.line
                        elide: Text.ElideRight
                    }
                    Rise {
                        shown: reveal.shown
                        anchors.right: parent.right
                        y: (parent.height - 26 - height) / 2
                        width: newCard.implicitWidth
                        height: newCard.implicitHeight
                        PrimaryButton {
                            id: newCard
                            objectName: "copyNewCardButton"
                            text: "拷新卡"
                            symbol: "plus"
                            onClicked: root.copyNewCard()
                        }
                    }
                }
                Rise {
                    shown: reveal.shown
                    delay: 0.04
                    width: parent.width
                    height: banner.implicitHeight
                    UpdateBanner {
                        id: banner
                        width: parent.width
                        proxiesBusy: proxyWork.hasWork
                    }
                }
                Rise {
                    shown: reveal.shown
                    delay: 0.06
                    visible: root.cards.count > 0
                    width: parent.width
                    height: visible ? panel.implicitHeight + 38 : 0
                    DetectedCardsPanel {
                        id: panel
                        width: parent.width
                        height: implicitHeight
                        volumes: root.cards
                    }
                }
                Rise {
                    shown: reveal.shown
                    delay: 0.08
                    width: parent.width
                    height: productions.implicitHeight + 14
                    Eyebrow {
                        id: productions
                        objectName: "productionsEyebrow"
                        en: "PRODUCTIONS"
                        zh: Projects.productionsCaption(root.projects)
                        color: Theme.amber
                    }
                }
                Rise {
                    objectName: "homeEmptyState"
                    shown: reveal.shown
                    delay: 0.12
                    visible: root.projects.length === 0
                    width: parent.width
                    height: visible ? empty.height + 70 : 0
                    Column {
                        id: empty
                        y: 70
                        anchors.horizontalCenter: parent.horizontalCenter
                        spacing: 10
                        MiniCard {
                            anchors.horizontalCenter: parent.horizontalCenter
                            width: 46
                            color: Theme.alpha(Theme.chalk, 0.35)
                        }
                        Item { width: 1; height: 6 }
                        Text {
                            objectName: "homeEmptyTitle"
                            anchors.horizontalCenter: parent.horizontalCenter
                            text: "第一张卡拷完后，项目会出现在这里"
                            font: Theme.text(15, Font.DemiBold)
                            color: Theme.chalk
                        }
                        Text {
                            objectName: "homeEmptyDetail"
                            anchors.horizontalCenter: parent.horizontalCenter
                            text: "每个项目收着它的每一张卡、校验结果和报告。"
                            font: Theme.text(12.5)
                            color: Theme.dim
                        }
                    }
                }
                // Adaptive columns of 300 to 460, 16 apart. A tile is made only while its row is
                // near the visible part of the page, and its thumbnails are read with it.
                Grid {
                    id: tiles
                    objectName: "projectGrid"
                    visible: root.projects.length > 0
                    readonly property int count: Math.max(1, Math.floor((width + 16) / 316))
                    readonly property real tileWidth: Math.min(460, (width - (count - 1) * 16) / count)
                    // Every tile is as high as the first one made, taken after it is made: a
                    // turn later, by a timer of the grid's own, so that a page replaced in the
                    // meantime takes the step with it (its ids are gone before its items are).
                    property real tileHeight: 186
                    property real madeHeight: 186
                    Timer {
                        id: takeHeight
                        interval: 0
                        onTriggered: tiles.tileHeight = tiles.madeHeight
                    }
                    width: parent.width
                    columns: count
                    rowSpacing: 16
                    columnSpacing: 16
                    // By count: a changed list keeps its tiles, which follow their entry; only a
                    // project more or fewer makes them anew.
                    Repeater {
                        model: root.projects.length
                        delegate: Rise {
                            id: slot
                            required property int index
                            readonly property var modelData: root.projects[index]
                            readonly property real rowTop: column.y + tiles.y
                                                        + Math.floor(index / tiles.count) * (tiles.tileHeight + 16)
                            readonly property bool nearView: rowTop + tiles.tileHeight >= page.contentY - page.height
                                                         && rowTop <= page.contentY + 2 * page.height
                            objectName: "projectRise_" + index
                            shown: reveal.shown
                            delay: Projects.tileDelay(index)
                            width: tiles.tileWidth
                            height: tiles.tileHeight
                            Loader {
                                objectName: "projectTileLoader"
                                active: slot.nearView
                                // Made across frames: a long show's tiles never hold one frame.
                                asynchronous: true
                                width: parent.width
                                onLoaded: {
                                    tiles.madeHeight = item.implicitHeight
                                    takeHeight.restart()
                                }
                                sourceComponent: ProjectTile { project: slot.modelData }
                            }
                        }
                    }
                }
            }
        }
    }
}
