import QtQuick
import QtQuick.Controls.Basic
import Zelk
import "../qml/components"
import "../account"

// Sharing one project of the book: its invite code (copy, renew, stop) or the first code,
// its members (the owner removes them), and the end of the sharing. It shows the book's record
// and never closes itself: only "完成" (or the presenter) ends it.
FocusScope {
    id: sheet
    objectName: "projectShareSheet"
    property string projectID
    signal close()

    // Read again whenever the book changes.
    readonly property var project: (Projects.book.count, Projects.projectWithID(projectID) || null)
    readonly property var invite: project && project.invite ? project.invite : null
    readonly property var members: project && project.members ? project.members : []
    readonly property bool isMember: project !== null && project.role === "member"
    readonly property bool leaving: project === null || isMember
    readonly property string accountID: accountState.accountID
    property bool confirmLeave: false
    onConfirmLeaveChanged: confirmLeave ? confirm.open() : confirm.close()

    implicitWidth: 460
    implicitHeight: column.implicitHeight + 56
    width: 460
    focus: true
    Keys.onEscapePressed: sheet.close()
    Keys.onReturnPressed: if (sheet.invite === null && generateButton.enabled) generateButton.clicked()
    Keys.onEnterPressed: if (sheet.invite === null && generateButton.enabled) generateButton.clicked()

    AccountState { id: accountState }

    ProjectRules { id: rules }
    ShareSheet {
        id: shareState
        sync: App.projectSync
        projectID: sheet.projectID
    }

    // The sheet's own ground keeps the popup's rounded corners and outline.
    Rectangle { anchors.fill: parent; color: Theme.surface; radius: 12; border.color: Theme.line }

    Column {
        id: column
        x: 28
        y: 28
        width: parent.width - 56
        spacing: 0

        Item {
            width: parent.width
            height: Math.max(eyebrow.implicitHeight, doneButton.implicitHeight)
            Eyebrow { id: eyebrow; objectName: "shareEyebrow"; en: "CREW"; zh: "共享项目"; color: Theme.amber }
            Button {
                id: doneButton
                objectName: "shareDoneButton"
                anchors.right: parent.right
                anchors.verticalCenter: eyebrow.verticalCenter
                padding: 0
                text: "完成"
                font: Theme.text(12.5, Font.DemiBold)
                contentItem: Text { text: doneButton.text; font: doneButton.font; color: Theme.dim }
                background: null
                onClicked: sheet.close()
            }
        }
        Item { width: 1; height: 8 }
        Text {
            objectName: "shareTitle"
            width: parent.width
            text: sheet.project ? sheet.project.name : ""
            elide: Text.ElideRight
            font: Theme.text(22, Font.Bold)
            color: Theme.chalk
        }
        Item { width: 1; height: 20 }

        // The invite block, with a code.
        Rectangle {
            objectName: "inviteBlock"
            visible: sheet.invite !== null
            width: parent.width
            height: visible ? inviteColumn.implicitHeight + 36 : 0
            radius: 12
            color: Theme.alpha(Theme.raised, 0.6)
            Column {
                id: inviteColumn
                y: 18
                width: parent.width
                spacing: 10
                TextEdit {
                    objectName: "inviteCode"
                    anchors.horizontalCenter: parent.horizontalCenter
                    topPadding: 6
                    readOnly: true
                    selectByMouse: true
                    text: sheet.invite ? sheet.invite.code : ""
                    font: Theme.figure(40, 5)
                    color: Theme.chalk
                    selectionColor: Theme.alpha(Theme.amber, 0.4)
                    Accessible.role: Accessible.StaticText
                    Accessible.name: rules.spokenCode(text)
                }
                Text {
                    objectName: "inviteHint"
                    width: parent.width - 24
                    anchors.horizontalCenter: parent.horizontalCenter
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    text: sheet.invite ? "把码发给别的 DIT，在 ZELK 里输入就能加入 · "
                                         + rules.expiry(sheet.invite.expiresAt) + "前有效" : ""
                    font: Theme.text(11.5)
                    color: Theme.dim
                }
                Row {
                    anchors.horizontalCenter: parent.horizontalCenter
                    topPadding: 4
                    spacing: 8
                    GhostButton {
                        objectName: "copyCodeButton"
                        enabled: !shareState.busy
                        text: shareState.copied ? "已复制" : "复制"
                        symbol: shareState.copied ? "checkmark" : "doc.on.doc"
                        tint: shareState.copied ? Theme.good : Theme.chalk
                        onClicked: shareState.copy(sheet.invite.code)
                    }
                    GhostButton {
                        objectName: "renewCodeButton"
                        enabled: !shareState.busy
                        text: "换一个"
                        tint: Theme.chalk
                        onClicked: shareState.share()
                    }
                    GhostButton {
                        objectName: "stopCodeButton"
                        enabled: !shareState.busy
                        text: "停用"
                        tint: Theme.dim
                        onClicked: shareState.stopInvite()
                    }
                }
            }
        }

        // The invite block, without a code.
        Column {
            objectName: "noInviteBlock"
            visible: sheet.invite === null
            width: parent.width
            spacing: 14
            Text {
                width: parent.width
                wrapMode: Text.Wrap
                text: "共享后，别的 DIT 打开 ZELK 就能看到这个项目、它在每块盘上的文件夹，和每个人拷过的卡。"
                font: Theme.text(12.5)
                color: Theme.dim
            }
            Item {
                width: parent.width
                height: generateButton.implicitHeight
                PrimaryButton {
                    id: generateButton
                    objectName: "generateCodeButton"
                    anchors.right: parent.right
                    enabled: !shareState.busy
                    text: "生成邀请码"
                    symbol: "person.badge.plus"
                    contentItem.visible: !shareState.busy
                    onClicked: shareState.share()
                    BusyIndicator {
                        objectName: "generateSpinner"
                        anchors.centerIn: parent
                        width: 22
                        height: 22
                        visible: shareState.busy
                        running: visible
                        palette.dark: Theme.cardInk
                    }
                }
            }
        }

        // Members.
        Item { width: 1; height: 22; visible: memberBlock.visible }
        Column {
            id: memberBlock
            objectName: "memberBlock"
            visible: sheet.project !== null && sheet.members.length > 0
            width: parent.width
            spacing: 8
            Text { text: "成员"; font: Theme.text(11, Font.Medium); color: Theme.dim }
            Rectangle {
                width: parent.width
                height: rules.memberListHeight(sheet.members.length)
                radius: 10
                color: Theme.alpha(Theme.raised, 0.6)
                ListView {
                    id: memberList
                    objectName: "memberList"
                    anchors.fill: parent
                    anchors.leftMargin: 14
                    anchors.rightMargin: 14
                    clip: true
                    boundsBehavior: Flickable.StopAtBounds
                    model: sheet.members
                    ScrollBar.vertical: ScrollBar { policy: sheet.members.length > 5 ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff }
                    delegate: Column {
                        id: entry
                        required property var modelData
                        required property int index
                        width: memberList.width
                        Rectangle { visible: entry.index > 0; width: parent.width; height: 1; color: Theme.line }
                        Item {
                            objectName: "memberRow" + entry.index
                            width: parent.width
                            height: 44
                            readonly property string trailing: rules.trailing(entry.modelData.role, sheet.project ? sheet.project.role || "" : "")
                            Rectangle {
                                id: avatar
                                anchors.verticalCenter: parent.verticalCenter
                                width: 26
                                height: 26
                                radius: 13
                                color: entry.modelData.role === "owner" ? Theme.amber : Theme.alpha(Theme.chalk, 0.75)
                                Accessible.ignored: true
                                Text {
                                    anchors.centerIn: parent
                                    text: rules.avatar(entry.modelData.name || "")
                                    font: Theme.text(12, Font.Bold)
                                    color: Theme.cardInk
                                }
                            }
                            Row {
                                anchors.left: avatar.right
                                anchors.leftMargin: 10
                                anchors.verticalCenter: parent.verticalCenter
                                spacing: 10
                                Text {
                                    objectName: "memberName"
                                    anchors.verticalCenter: parent.verticalCenter
                                    text: entry.modelData.name || ""
                                    font: Theme.text(13.5, Font.DemiBold)
                                    color: Theme.chalk
                                }
                                Text {
                                    objectName: "memberMe"
                                    anchors.verticalCenter: parent.verticalCenter
                                    visible: sheet.accountID !== "" && sheet.accountID === entry.modelData.id
                                    text: "我"
                                    font: Theme.text(11)
                                    color: Theme.faint
                                }
                            }
                            Text {
                                objectName: "memberOwner"
                                anchors.right: parent.right
                                anchors.verticalCenter: parent.verticalCenter
                                visible: parent.trailing === "owner"
                                text: "创建者"
                                font: Theme.text(11)
                                color: Theme.dim
                            }
                            AbstractButton {
                                id: removeButton
                                objectName: "removeMemberButton"
                                anchors.right: parent.right
                                anchors.verticalCenter: parent.verticalCenter
                                visible: parent.trailing === "remove"
                                width: 24
                                height: 24
                                hoverEnabled: true
                                Accessible.role: Accessible.Button
                                Accessible.name: "把 " + (entry.modelData.name || "") + " 移出项目"
                                ToolTip.text: "移出项目"
                                ToolTip.visible: hovered
                                ToolTip.delay: 600
                                contentItem: Item {
                                    Symbol { anchors.centerIn: parent; name: "xmark"; size: 10; color: Theme.dim }
                                }
                                background: Item {}
                                onClicked: shareState.removeMember(entry.modelData.id)
                            }
                        }
                    }
                }
            }
        }

        Item { width: 1; height: 14; visible: errorLine.visible }
        Text {
            id: errorLine
            objectName: "shareError"
            visible: shareState.error !== ""
            width: parent.width
            wrapMode: Text.Wrap
            text: shareState.error
            font: Theme.text(12)
            color: Theme.bad
        }

        Item { width: 1; height: 20; visible: footer.visible }
        Item {
            id: footer
            objectName: "shareFooter"
            visible: sheet.project !== null && sheet.project.version !== undefined && sheet.project.version !== null
                     && sheet.project.shared === true
            width: parent.width
            height: visible ? leaveButton.implicitHeight : 0
            Button {
                id: leaveButton
                objectName: "leaveButton"
                anchors.right: parent.right
                padding: 0
                text: sheet.isMember ? "退出这个项目…" : "删除项目的共享…"
                font: Theme.text(12)
                contentItem: Text { text: leaveButton.text; font: leaveButton.font; color: Theme.alpha(Theme.bad, 0.85) }
                background: null
                onClicked: sheet.confirmLeave = true
            }
        }
    }

    ModalRegistration { name: "leaveConfirm"; up: confirm.visible }
    // The confirmation: one destructive button; dismissing it does nothing.
    Dialog {
        id: confirm
        objectName: "leaveConfirm"
        anchors.centerIn: parent
        width: 360
        modal: true
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        padding: 20
        onClosed: sheet.confirmLeave = false
        background: Rectangle { color: Theme.raised; radius: 12; border.color: Theme.line }
        Text {
            objectName: "leaveConfirmTitle"
            width: parent.width
            wrapMode: Text.Wrap
            text: sheet.leaving ? "退出后看不到别人拷的卡，本机的拷卡记录不受影响。"
                                : "删除共享后，成员都看不到这个项目了。本机的拷卡记录不受影响。"
            font: Theme.text(13.5, Font.DemiBold)
            color: Theme.chalk
        }
        footer: Item {
            implicitHeight: 64
            Row {
                anchors.right: parent.right
                anchors.rightMargin: 20
                anchors.verticalCenter: parent.verticalCenter
                spacing: 8
                GhostButton {
                    objectName: "leaveCancelButton"
                    text: "取消"
                    onClicked: confirm.close()
                }
                GhostButton {
                    objectName: "leaveConfirmButton"
                    text: sheet.leaving ? "退出" : "删除共享"
                    tint: Theme.bad
                    onClicked: {
                        shareState.leave()
                        confirm.close()
                    }
                }
            }
        }
    }
}
