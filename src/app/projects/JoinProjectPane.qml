import QtQuick
import QtQuick.Controls.Basic
import Zelk
import "../qml/components"

// Joining a shared project by invite code, in place of the picker's pick pane. The code is
// normalised as it is typed and looked up once it is complete; "加入" joins the previewed project.
FocusScope {
    id: pane
    objectName: "joinProjectPane"
    required property JoinPane join
    signal back()

    implicitWidth: 448
    implicitHeight: column.implicitHeight
    Keys.onEscapePressed: pane.back()
    Component.onCompleted: codeField.forceActiveFocus()

    Column {
        id: column
        width: parent.width
        spacing: 0

        Item {
            width: parent.width
            height: Math.max(eyebrow.implicitHeight, backButton.implicitHeight)
            Eyebrow {
                id: eyebrow
                objectName: "joinEyebrow"
                en: "JOIN"
                zh: "加入共享项目"
                color: Theme.amber
            }
            Button {
                id: backButton
                objectName: "joinBackButton"
                anchors.right: parent.right
                anchors.verticalCenter: eyebrow.verticalCenter
                flat: true
                padding: 0
                text: "返回"
                font: Theme.text(12.5, Font.DemiBold)
                contentItem: Text { text: backButton.text; font: backButton.font; color: Theme.dim }
                background: null
                onClicked: pane.back()
            }
        }

        Item { width: 1; height: 26 }
        TextField {
            id: codeField
            objectName: "codeField"
            width: parent.width
            padding: 0
            background: null
            horizontalAlignment: TextInput.AlignHCenter
            font: Theme.figure(40, 5)
            color: Theme.chalk
            placeholderText: "XXXXX-XXXXX"
            // The toolkit hides a centred field's prompt while it has focus, and this one
            // always has: the prompt below is drawn instead.
            placeholderTextColor: "transparent"
            selectionColor: Theme.alpha(Theme.amber, 0.4)
            selectedTextColor: Theme.chalk
            Accessible.name: "邀请码"
            text: pane.join.code
            onTextChanged: pane.join.code = text
            onAccepted: pane.join.join()
            Keys.onEscapePressed: pane.back()

            Text {
                objectName: "codePrompt"
                anchors.fill: parent
                visible: codeField.length === 0 && codeField.preeditText === ""
                text: codeField.placeholderText
                font: codeField.font
                color: Theme.alpha(Theme.faint, Theme.faint.a * 0.6)
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                Accessible.ignored: true
            }
        }
        Item { width: 1; height: 8 }
        Rectangle {
            objectName: "codeUnderline"
            width: parent.width
            height: 1.5
            color: codeField.activeFocus ? Theme.alpha(Theme.amber, 0.7) : Theme.line
        }

        Item { width: 1; height: 16 }
        Item {
            id: status
            width: parent.width
            height: Math.max(74, card.visible ? card.height : 0)
            readonly property bool hasPreview: pane.join.preview !== undefined && pane.join.preview !== null

            Rectangle {
                id: card
                objectName: "previewCard"
                width: parent.width
                height: 58
                anchors.verticalCenter: parent.verticalCenter
                radius: 10
                color: Theme.alpha(Theme.raised, 0.7)
                visible: opacity > 0
                opacity: status.hasPreview ? 1 : 0
                transform: Translate { y: status.hasPreview ? 0 : 6; Behavior on y { NumberAnimation { duration: 200; easing.type: Easing.OutCubic } } }
                Behavior on opacity { NumberAnimation { duration: 200; easing.type: Easing.OutCubic } }
                Rectangle {
                    id: badge
                    x: 12
                    anchors.verticalCenter: parent.verticalCenter
                    width: 34
                    height: 34
                    radius: 17
                    color: Theme.alpha(Theme.amber, 0.12)
                    Symbol { anchors.centerIn: parent; name: "person.2.fill"; size: 14; color: Theme.amber }
                }
                Column {
                    anchors.left: badge.right
                    anchors.leftMargin: 12
                    anchors.right: parent.right
                    anchors.rightMargin: 12
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 3
                    Text {
                        objectName: "previewName"
                        width: parent.width
                        elide: Text.ElideRight
                        text: status.hasPreview ? pane.join.preview.projectName : ""
                        font: Theme.text(16, Font.Bold)
                        color: Theme.chalk
                    }
                    Text {
                        objectName: "previewOwner"
                        text: status.hasPreview ? pane.join.preview.ownerName + " 创建 · "
                                                  + pane.join.preview.memberCount + " 人" : ""
                        font: Theme.text(11.5)
                        color: Theme.dim
                    }
                }
            }
            Text {
                objectName: "joinError"
                anchors.centerIn: parent
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                visible: !status.hasPreview && pane.join.error !== ""
                text: pane.join.error
                font: Theme.text(12)
                color: Theme.bad
            }
            BusyIndicator {
                objectName: "joinSpinner"
                anchors.centerIn: parent
                width: 22
                height: 22
                visible: !status.hasPreview && pane.join.error === "" && pane.join.busy
                running: visible
            }
            Text {
                objectName: "joinHint"
                anchors.centerIn: parent
                visible: !status.hasPreview && pane.join.error === "" && !pane.join.busy
                text: "向项目里的人要一个邀请码"
                font: Theme.text(12)
                color: Theme.faint
            }
        }

        Item { width: 1; height: 12 }
        Item {
            width: parent.width
            height: joinButton.implicitHeight
            PrimaryButton {
                id: joinButton
                objectName: "joinButton"
                anchors.right: parent.right
                text: "加入"
                symbol: "arrow.right"
                enabled: pane.join.canJoin
                onClicked: pane.join.join()
            }
        }
    }
}
