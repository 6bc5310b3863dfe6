import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Controls as Controls
import Zelk
import "../qml/components"
import "../preview"
import "../settings"

// The page on which one copy is put together: the cards on the left, the backups on the
// right, and along the bottom the project, the next step, the options, the proxy format and
// the start. Holds view state only; every action is a call of the model.
Item {
    id: page
    objectName: "setupView"
    property bool showProxyPresets: false
    // Handed down by the root view: the content rises in once the app lets it.
    property bool entered: true
    // The proxy format button, under which the root view opens the chooser.
    readonly property Item proxyPresetAnchor: proxyButton
    property bool showOptions: false
    property var previewSource: null
    property bool showDuplicateConfirmation: false
    property bool addDestinationHover: false

    // The row springs into place when cards or backups come or go: the width it gives the
    // cards and the height of its content follow the counts with a spring, while a resized
    // window moves it at once.
    readonly property real shownSourceWidth: springs.sourceWidth

    CopyChoicesForSetup { id: copyChoices }

    QtObject {
        id: springs
        property real sourceWidth: Sources.layout.sourceWidth(Sources.items.count)
        property real contentHeight: Math.max(sourcePane.implicitHeight, destPane.implicitHeight)
        Behavior on sourceWidth { enabled: !Look.reduceMotion; SpringAnimation { spring: Motion.spring(0.45); damping: Motion.damping(0.45, 0.86); epsilon: 0.25 } }
        Behavior on contentHeight { enabled: !Look.reduceMotion; SpringAnimation { spring: Motion.spring(0.45); damping: Motion.damping(0.45, 0.86); epsilon: 0.25 } }
    }

    // What the set-up asks of the projects and of the runs, handed in by the page that shows it.
    property QtObject projects
    property QtObject runs
    // The model works it out again whenever what it depends on changes.
    readonly property string blocker: runs ? runs.startBlocker : ""
    readonly property string nextStep: Sources.nextStep(Sources.items.count, Sources.destinations.count, copyChoices.projectName,
                                                           blocker, Sources.totalSourceBytes)
    anchors.fill: parent

    function confirmStart() {
        if (Sources.asksBeforeStart)
            showDuplicateConfirmation = true
        else
            page.runs.start()
    }

    Reveal {
        id: reveal
        entered: page.entered
        anchors.fill: parent

        Flickable {
            id: work
            objectName: "setupWork"
            width: parent.width
            height: parent.height - bar.height
            clip: true
            contentWidth: width
            contentHeight: Math.max(height, row.height)
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {}

            Item {
                id: row
                readonly property real destWidth: Math.max(320, Math.min(420, work.width - 80 - page.shownSourceWidth - 64))
                width: 80 + page.shownSourceWidth + 64 + destWidth
                height: springs.contentHeight + 48
                x: Math.max(0, (work.width - width) / 2)
                y: Math.max(0, (work.height - height) / 2)

                Rise {
                    x: 40
                    y: 24
                    shown: reveal.shown
                    delay: 0
                    SourcePane {
                        id: sourcePane
                        width: page.shownSourceWidth
                        height: row.height - 48
                        onPreview: (source) => page.previewSource = source
                    }
                }
                Rise {
                    x: 40 + page.shownSourceWidth
                    y: 24
                    shown: reveal.shown
                    delay: 0.08
                    Item {
                        objectName: "setupArrow"
                        width: 64
                        height: row.height - 48
                        opacity: Sources.items.count > 0 ? 1 : 0
                        Accessible.ignored: true
                        Behavior on opacity { enabled: !Look.reduceMotion; SpringAnimation { spring: Motion.spring(0.45); damping: Motion.damping(0.45, 0.86); epsilon: 0.005 } }
                        Symbol {
                            anchors.centerIn: parent
                            name: "arrow.right"
                            size: 18
                            color: Theme.faint
                        }
                    }
                }
                Rise {
                    x: 40 + page.shownSourceWidth + 64
                    y: 24
                    shown: reveal.shown
                    delay: 0.14
                    DestPane {
                        id: destPane
                        projects: page.projects
                        width: row.destWidth
                        height: row.height - 48
                        addDestinationHover: page.addDestinationHover
                        onAddDestinationHoverChanged: page.addDestinationHover = addDestinationHover
                    }
                }
            }
        }

        Rise {
            anchors.bottom: parent.bottom
            width: parent.width
            height: 78
            shown: reveal.shown
            delay: 0.2
            Item {
                id: bar
                objectName: "setupBar"
                width: parent.width
                height: 78

                Rectangle {
                    width: parent.width
                    height: 1
                    color: Theme.line
                }
                Row {
                    id: leftGroup
                    x: 44
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 14
                    Text {
                        objectName: "prodLabel"
                        anchors.verticalCenter: parent.verticalCenter
                        topPadding: 4
                        text: "PROD."
                        font: Theme.figure(15, 1.6)
                        color: Theme.amber
                    }
                    ProjectButton {
                        anchors.verticalCenter: parent.verticalCenter
                        projects: page.projects
                    }
                }
                Row {
                    id: rightGroup
                    anchors.right: parent.right
                    anchors.rightMargin: 44
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 14
                    Text {
                        objectName: "nextStep"
                        anchors.verticalCenter: parent.verticalCenter
                        width: Math.max(0, Math.min(implicitWidth, bar.width - 88 - leftGroup.width - 14
                                                    - optionsButton.width - proxyButton.width - startButton.width - 4 * 14))
                        text: page.nextStep
                        font: Theme.text(13)
                        color: Theme.dim
                        elide: Text.ElideRight
                        maximumLineCount: 1
                    }
                    Item {
                        id: optionsButton
                        objectName: "optionsButton"
                        readonly property string tip: "选项"
                        anchors.verticalCenter: parent.verticalCenter
                        width: 44
                        height: 44
                        Accessible.role: Accessible.Button
                        Accessible.name: "选项"
                        Rectangle {
                            anchors.fill: parent
                            radius: 8
                            color: "transparent"
                            border.width: 1
                            border.color: Theme.line
                        }
                        Symbol {
                            objectName: "optionsGear"
                            anchors.centerIn: parent
                            name: "gearshape"
                            size: 17
                            color: copyChoices.strict ? Theme.amber : Theme.dim
                        }
                        MouseArea {
                            id: optionsMouse
                            anchors.fill: parent
                            hoverEnabled: true
                            onClicked: page.showOptions = !page.showOptions
                        }
                        ToolTip.text: tip
                        ToolTip.visible: optionsMouse.containsMouse
                        ToolTip.delay: 600

                        Popup {
                            objectName: "optionsPopover"
                            visible: page.showOptions
                            width: 300
                            x: optionsButton.width / 2 - width / 2
                            y: -height - 8
                            padding: 16
                            // A press on the gear itself is left to the gear, which toggles:
                            // closing here first would have the click open it again.
                            closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutsideParent
                            onClosed: page.showOptions = false
                            background: Rectangle {
                                color: Theme.raised
                                radius: 10
                                border.color: Theme.line
                            }
                            contentItem: Row {
                                spacing: 12
                                Column {
                                    width: 300 - 32 - strictSwitch.width - 12
                                    spacing: 3
                                    Text {
                                        text: "严格模式"
                                        font: Theme.text(13, Font.DemiBold)
                                        color: Theme.chalk
                                    }
                                    Text {
                                        width: parent.width
                                        text: "把源卡再读一遍，排查读卡器不稳定。\n耗时约多一半。"
                                        font: Theme.text(11.5)
                                        color: Theme.dim
                                        wrapMode: Text.WordWrap
                                    }
                                }
                                ToggleSwitch {
                                    id: strictSwitch
                                    objectName: "strictSwitch"
                                    anchors.verticalCenter: parent.verticalCenter
                                    checked: copyChoices.strict
                                    onToggled: copyChoices.setStrict(checked)
                                    Accessible.name: "严格模式"
                                }
                            }
                        }
                    }
                    Item {
                        id: proxyButton
                        objectName: "proxyButton"
                        readonly property bool on: copyChoices.setupProxy.enabled === true
                        readonly property string shownName: on ? Sources.proxyName(copyChoices.setupProxy.preset) : "不生成代理"
                        anchors.verticalCenter: parent.verticalCenter
                        width: proxyLabel.implicitWidth + 24
                        height: 44
                        Accessible.role: Accessible.Button
                        Accessible.name: "代理规格"
                        Accessible.description: shownName
                        Rectangle {
                            anchors.fill: parent
                            radius: 8
                            color: "transparent"
                            border.width: 1
                            border.color: Theme.line
                        }
                        Row {
                            id: proxyLabel
                            x: 12
                            anchors.verticalCenter: parent.verticalCenter
                            spacing: 7
                            Text {
                                visible: proxyButton.on
                                anchors.verticalCenter: parent.verticalCenter
                                text: "代理"
                                font: Theme.text(11)
                                color: Theme.dim
                            }
                            Text {
                                objectName: "proxyButtonName"
                                anchors.verticalCenter: parent.verticalCenter
                                text: proxyButton.shownName
                                font: proxyButton.on ? Theme.text(13, Font.Bold) : Theme.text(13)
                                color: proxyButton.on ? Theme.chalk : Theme.dim
                            }
                            Symbol {
                                visible: proxyButton.on
                                anchors.verticalCenter: parent.verticalCenter
                                name: "chevron.up"
                                size: 10
                                color: Theme.dim
                            }
                        }
                        MouseArea {
                            anchors.fill: parent
                            // Sets, never toggles. The owner clears its own flag when the chooser
                            // closes, which leaves this one set: announce it again all the same.
                            onClicked: {
                                page.showProxyPresets = true
                                page.showProxyPresetsChanged()
                            }
                        }
                    }
                    PrimaryButton {
                        id: startButton
                        objectName: "startButton"
                        anchors.verticalCenter: parent.verticalCenter
                        text: "开始拷卡"
                        symbol: "play.fill"
                        enabled: page.blocker === ""
                        onClicked: page.confirmStart()
                    }
                }
                Shortcut {
                    sequence: "Ctrl+Return"
                    enabled: startButton.enabled && !Look.modalOpen
                    onActivated: page.confirmStart()
                }
            }
        }
    }

    ModalRegistration { name: "copyOptions"; up: page.showOptions }
    ModalRegistration { name: "sourcePreview"; up: page.previewSource !== null }
    ModalRegistration { name: "duplicateConfirm"; up: page.showDuplicateConfirmation }
    // The sheet follows its cards: a pulled card leaves its list, and with the last one it closes.
    // Read from the list itself, which changes after the signal that announces it.
    Connections {
        target: Sources.duplicateSources
        function onChanged() {
            if (Sources.duplicateSources.count === 0)
                page.showDuplicateConfirmation = false
        }
    }

    Popup {
        id: previewPopup
        objectName: "previewPopup"
        parent: Controls.Overlay.overlay
        anchors.centerIn: parent
        modal: true
        padding: 0
        closePolicy: Popup.NoAutoClose
        visible: page.previewSource !== null
        background: Rectangle { color: Theme.ink; radius: 12; border.color: Theme.line }
        contentItem: Loader {
            active: page.previewSource !== null
            sourceComponent: SourcePreviewSheet {
                source: page.previewSource
                onDismiss: page.previewSource = null
            }
        }
    }
    Popup {
        objectName: "duplicatePopup"
        parent: Controls.Overlay.overlay
        anchors.centerIn: parent
        modal: true
        padding: 0
        closePolicy: Popup.NoAutoClose
        visible: page.showDuplicateConfirmation
        background: Item {}
        contentItem: Loader {
            active: page.showDuplicateConfirmation
            sourceComponent: DuplicateConfirmSheet {
                onStart: {
                    page.showDuplicateConfirmation = false
                    page.runs.start()
                }
                onCancel: page.showDuplicateConfirmation = false
            }
        }
    }
}
