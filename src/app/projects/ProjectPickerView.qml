import QtQuick
import QtQuick.Controls.Basic
import Zelk
import "../qml/components"
import "../setup"

// The modal card that says which project a copy goes into: pick one, search by typing, create
// one with Return, or join a shared one by invite code. Every choice ends in
// Projects.chooseProject, which closes it; closing without one clears Projects.picker.
FocusScope {
    id: root
    objectName: "projectPickerView"
    property var request   // {cards: [folder URLs], switching}

    // The request this picker was opened for: a join that ends after the picker moved on to
    // another request (or closed) chooses nothing.
    property var openedFor: null
    property string query: ""
    property int highlighted: 0
    property bool joining: false
    property bool shown: false

    readonly property var cards: request && request.cards ? request.cards : []
    readonly property bool noProjects: Projects.summaries.count === 0
    readonly property var rows: projectRules.rows(Projects.summaries.rows, query)
    readonly property string rowIDs: rows.map(r => r.id).join("\n")

    anchors.fill: parent
    focus: true
    Accessible.role: Accessible.Dialog

    ProjectRules { id: projectRules }
    DriveActions { id: drives }
    JoinPane {
        id: joinState
        sync: App.projectSync
        onJoined: name => {
            if (projectRules.sameRequest(Projects.picker, root.openedFor))
                Projects.chooseProject(name, root.openedFor.cards || [])
        }
    }

    function close() { Projects.picker = null }
    function choose(name) { Projects.chooseProject(name, root.cards) }
    function pickHighlighted() {
        if (highlighted >= 0 && highlighted < rows.length)
            choose(rows[highlighted].name)
    }
    function moveHighlight(delta) { highlighted = projectRules.move(highlighted, rows.length, delta) }
    function startJoining() {
        joinState.code = ""
        joining = true
    }
    function stopJoining() {
        joining = false
        nameField.forceActiveFocus()
    }

    onQueryChanged: highlighted = 0
    onRowIDsChanged: highlighted = 0
    onHighlightedChanged: {
        if (highlighted >= 0 && highlighted < rows.length)
            list.positionViewAtIndex(highlighted, ListView.Contain)
    }
    Keys.onEscapePressed: joining ? stopJoining() : close()
    Component.onCompleted: {
        openedFor = request
        shown = true
        nameField.forceActiveFocus()
    }

    // The backdrop: one click anywhere outside the card closes the picker.
    Rectangle {
        objectName: "pickerBackdrop"
        anchors.fill: parent
        color: Theme.alpha(Theme.ink, 0.72)
        MouseArea {
            anchors.fill: parent
            onClicked: root.close()
        }
    }

    // 0 with the pick pane, 1 with the join pane, eased out over 0.2 s between them: the panes
    // cross-fade by it and the card's height follows it.
    property real paneMix: joining ? 1 : 0
    Behavior on paneMix { NumberAnimation { duration: 200; easing.type: Easing.OutCubic } }

    // 0 → 1 on a spring as the picker is shown: the card scales up from 0.97 and fades in.
    property real appear: shown ? 1 : 0
    Behavior on appear { SpringAnimation { spring: Motion.spring(0.32); damping: Motion.damping(0.32, 0.86); epsilon: 0.002 } }

    SoftShadow {
        objectName: "pickerShadow"
        x: card.x
        y: card.y
        width: card.width
        height: card.height
        scale: card.scale
        opacity: card.opacity
        cornerRadius: 16
        blur: 30
        offsetY: 12
        strength: 0.5
    }

    Rectangle {
        id: card
        objectName: "pickerCard"
        anchors.centerIn: parent
        width: 500
        // Between the panes the card's height eases along with their cross-fade; within one
        // pane it follows the content at once.
        height: pickPane.implicitHeight + (joinHeight - pickPane.implicitHeight) * root.paneMix + 52
        readonly property real joinHeight: joinLoader.item ? joinLoader.item.implicitHeight : pickPane.implicitHeight
        radius: 16
        color: Theme.surface
        border.width: 1
        border.color: Theme.line
        // The taller pane fades inside the card as the card eases to the other's height.
        clip: true
        scale: Look.reduceMotion ? 1 : 0.97 + 0.03 * root.appear
        opacity: Math.max(0, Math.min(1, root.appear))
        Accessible.role: Accessible.Dialog

        // The card takes its own clicks, so they never reach the backdrop.
        MouseArea { anchors.fill: parent }

        Column {
            id: pickPane
            objectName: "pickPane"
            x: 26
            y: 26
            width: parent.width - 52
            spacing: 0
            visible: opacity > 0
            opacity: 1 - root.paneMix
            // A pane on its way out is only a picture: clicks go to the one coming in.
            enabled: !root.joining

            Item {
                width: parent.width
                height: Math.max(eyebrow.implicitHeight, cancelButton.implicitHeight)
                Eyebrow {
                    id: eyebrow
                    objectName: "pickerEyebrow"
                    en: "PROD."
                    zh: root.request && root.request.switching ? "换个项目" : "拷到哪个项目"
                    color: Theme.amber
                }
                Button {
                    id: cancelButton
                    objectName: "pickerCancelButton"
                    anchors.right: parent.right
                    anchors.verticalCenter: eyebrow.verticalCenter
                    padding: 0
                    text: "取消"
                    font: Theme.text(12.5, Font.DemiBold)
                    contentItem: Text { text: cancelButton.text; font: cancelButton.font; color: Theme.dim }
                    background: null
                    onClicked: root.close()
                }
            }

            Item { width: 1; height: 12; visible: root.cards.length > 0 }
            Row {
                objectName: "pickerCards"
                visible: root.cards.length > 0
                spacing: 6
                Accessible.role: Accessible.StaticText
                Accessible.name: root.cards.map(c => projectRules.cardName(c, drives.volumeRows)).join("，")
                Repeater {
                    model: root.cards.slice(0, 4)
                    delegate: Rectangle {
                        required property var modelData
                        objectName: "pickerCardCapsule"
                        height: 24
                        width: capsule.implicitWidth + 16
                        radius: 12
                        color: Theme.raised
                        Row {
                            id: capsule
                            x: 8
                            anchors.verticalCenter: parent.verticalCenter
                            spacing: 5
                            MiniCard { width: 11; color: Theme.chalk; anchors.verticalCenter: parent.verticalCenter }
                            Text {
                                anchors.verticalCenter: parent.verticalCenter
                                topPadding: 2
                                text: projectRules.cardName(modelData, drives.volumeRows)
                                font: Theme.figure(14)
                                color: Theme.chalk
                            }
                        }
                    }
                }
                Text {
                    objectName: "pickerMoreCards"
                    visible: root.cards.length > 4
                    anchors.verticalCenter: parent.verticalCenter
                    text: "+" + (root.cards.length - 4)
                    font: Theme.text(11)
                    color: Theme.faint
                }
            }

            Item { width: 1; height: 18 }
            TextField {
                id: nameField
                objectName: "projectNameField"
                width: parent.width
                padding: 0
                background: null
                font: Theme.text(22, Font.Bold)
                color: Theme.chalk
                placeholderText: root.noProjects ? "给项目起个名字" : "新项目名，或搜索"
                placeholderTextColor: Theme.faint
                selectionColor: Theme.alpha(Theme.amber, 0.4)
                selectedTextColor: Theme.chalk
                Accessible.name: "项目名"
                onTextChanged: root.query = text
                onAccepted: root.pickHighlighted()
                Keys.onDownPressed: root.moveHighlight(1)
                Keys.onUpPressed: root.moveHighlight(-1)
            }
            Item { width: 1; height: 10 }
            Rectangle {
                objectName: "nameUnderline"
                width: parent.width
                height: 1.5
                color: nameField.activeFocus ? Theme.alpha(Theme.amber, 0.7) : Theme.line
            }

            Item {
                objectName: "pickerEmpty"
                visible: root.rows.length === 0
                width: parent.width
                height: 64
                Text {
                    objectName: "pickerEmptyText"
                    anchors.centerIn: parent
                    text: root.noProjects ? "输入名字后按回车" : "没有找到"
                    font: Theme.text(12)
                    color: Theme.faint
                }
            }
            ListView {
                id: list
                objectName: "pickerList"
                visible: root.rows.length > 0
                width: parent.width
                height: visible ? projectRules.listHeight(root.rows.length) : 0
                topMargin: 8
                bottomMargin: 8
                spacing: 2
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                model: root.rows
                ScrollBar.vertical: ScrollBar { policy: root.rows.length > 5 ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff }
                delegate: PickerRow {
                    required property var modelData
                    required property int index
                    objectName: "pickerRow" + index
                    width: list.width
                    rowData: modelData
                    rules: projectRules
                    highlighted: index === root.highlighted
                    onHoveredChanged: if (hovered) root.highlighted = index
                    onClicked: root.choose(modelData.name)
                }
            }

            Item { width: 1; height: 4 }
            Rectangle { width: parent.width; height: 1; color: Theme.line }
            Item { width: 1; height: 14 }
            Item {
                width: parent.width
                height: joinButton.implicitHeight
                Button {
                    id: joinButton
                    objectName: "joinByCodeButton"
                    padding: 0
                    text: "用邀请码加入"
                    font: Theme.text(12.5, Font.DemiBold)
                    contentItem: Row {
                        spacing: 5
                        Symbol { anchors.verticalCenter: parent.verticalCenter; name: "person.badge.plus"; size: 12.5; color: Theme.amber }
                        Text { anchors.verticalCenter: parent.verticalCenter; text: joinButton.text; font: joinButton.font; color: Theme.amber }
                    }
                    background: null
                    onClicked: root.startJoining()
                }
                Text {
                    objectName: "pickerKeyHint"
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    text: "↑↓ 选择\u3000⏎ 确定"
                    font: Theme.text(11)
                    color: Theme.faint
                    Accessible.ignored: true
                }
            }
        }

        // The join pane stays until it has faded out.
        Loader {
            id: joinLoader
            objectName: "joinPaneLayer"
            x: 26
            y: 26
            width: parent.width - 52
            active: root.joining || root.paneMix > 0
            opacity: root.paneMix
            enabled: root.joining
            sourceComponent: JoinProjectPane {
                width: joinLoader.width
                join: joinState
                onBack: root.stopJoining()
            }
        }
    }
}
