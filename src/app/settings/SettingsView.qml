import QtQuick
import QtQuick.Controls.Basic
import Zelk
import "../qml/components"
import "../account"
import "../backups"
import "../history"
import "../update"

// Every persisted setting on one page; each control writes its model property at once, which
// stores it under its own key. Also the remembered backup places, two tools, the update row
// and the signed-in account.
Item {
    id: page
    objectName: "settingsView"
    anchors.fill: parent

    AccountState { id: accountState }
    HistoryActions { id: history }
    BackupChecks { id: backups }

    // Handed down by the root view: the content rises in once the app lets it.
    property bool entered: true
    readonly property var account: accountState.account
    readonly property bool signedIn: account !== undefined && account !== null
    // The remembered backup places and the proxy work, handed in by the page that shows this one.
    property QtObject backupPlaces
    property QtObject proxyWork
    readonly property var destinations: backupPlaces ? backupPlaces.destinations : null
    readonly property int recordCount: history.recordCount


    function addDestinations() {
        backupPlaces.pickAndAdd()
    }

    Reveal {
        id: reveal
        entered: page.entered
        anchors.fill: parent
        ScrollView {
            id: scroll
            objectName: "settingsScroll"
            anchors.fill: parent
            contentWidth: availableWidth
            Column {
                id: column
                width: Math.min(640, scroll.availableWidth - 112)
                x: (scroll.availableWidth - Math.min(640 + 112, scroll.availableWidth)) / 2 + 56
                topPadding: 36
                bottomPadding: 36
                spacing: 0

                Rise {
                    shown: reveal.shown; delay: 0; width: column.width
                    Column {
                        width: column.width
                        spacing: 8
                        bottomPadding: 26
                        Eyebrow { en: "SETTINGS"; zh: "改了立刻生效"; color: Theme.amber }
                        Text { text: "设置"; font: Theme.text(32, Font.Bold); color: Theme.chalk }
                    }
                }

                Rise {
                    shown: reveal.shown; delay: 0.06; width: column.width
                    SettingsGroup {
                        objectName: "copyGroup"
                        width: column.width
                        en: "COPY"; zh: "拷卡"
                        Item {
                            width: parent.width
                            implicitHeight: segments.implicitHeight + 22
                            Text {
                                anchors.verticalCenter: parent.verticalCenter
                                text: "同时拷几张卡"
                                font: Theme.text(13.5, Font.DemiBold)
                                color: Theme.chalk
                                Accessible.ignored: true
                            }
                            Row {
                                id: segments
                                objectName: "simultaneousCards"
                                anchors.right: parent.right
                                anchors.verticalCenter: parent.verticalCenter
                                width: 188
                                Accessible.name: "同时拷几张卡"
                                Repeater {
                                    model: [{ value: 1, label: "逐张" }, { value: 2, label: "2 张" }, { value: 3, label: "3 张" }]
                                    delegate: Button {
                                        required property var modelData
                                        objectName: "simultaneous" + modelData.value
                                        width: 188 / 3
                                        height: 26
                                        text: modelData.label
                                        checkable: true
                                        checked: Settings.simultaneousCards === modelData.value
                                        font: Theme.text(12, Font.DemiBold)
                                        contentItem: Text { text: parent.text; font: parent.font; horizontalAlignment: Text.AlignHCenter; verticalAlignment: Text.AlignVCenter; color: parent.checked ? Theme.cardInk : Theme.chalk }
                                        background: Rectangle { radius: 6; color: parent.checked ? Theme.amber : Theme.raised; border.color: Theme.line }
                                        onClicked: Settings.simultaneousCards = modelData.value
                                    }
                                }
                            }
                        }
                        SettingPicker {
                            objectName: "additionalHashes"
                            width: parent.width
                            title: "附加哈希"
                            options: [{ value: "none", label: "无" }, { value: "md5", label: "MD5" },
                                      { value: "sha1", label: "SHA-1" }, { value: "md5AndSHA1", label: "MD5 + SHA-1" }]
                            selection: Settings.additionalHashes
                            onPicked: value => Settings.additionalHashes = value
                        }
                        SettingPicker {
                            objectName: "manifestFormat"
                            width: parent.width
                            title: "哈希清单格式"
                            detail: "旧软件可能不支持 ASC MHL"
                            hint: "ASC MHL 是新标准，部分老软件不支持。"
                            options: [{ value: "mhl11", label: "MHL 1.1" }, { value: "ascMHL", label: "ASC MHL" }]
                            selection: Settings.manifestFormat
                            onPicked: value => Settings.manifestFormat = value
                        }
                        SettingToggle {
                            objectName: "autoStart"; width: parent.width
                            title: "插卡后自动开始"; detail: "备份盘须全部在线"
                            hint: "沿用项目上次的设置。备份盘全部在线才开始，开始前有 10 秒可取消。"
                            isOn: Settings.autoStart; onToggled: on => Settings.autoStart = on
                        }
                        SettingToggle {
                            objectName: "strict"; width: parent.width
                            title: "严格模式"; detail: "拷完再读一次源卡"
                            hint: "拷完后把源卡再读一遍，排查读卡器或卡本身不稳定。耗时约多一半。"
                            isOn: Settings.strict; onToggled: on => Settings.strict = on
                        }
                        SettingToggle {
                            objectName: "autoEject"; width: parent.width
                            title: "校验通过后自动弹出素材卡"
                            isOn: Settings.autoEject; onToggled: on => Settings.autoEject = on
                        }
                        SettingToggle {
                            objectName: "soundOn"; width: parent.width
                            title: "完成时播放提示音"
                            isOn: Settings.soundOn; onToggled: on => Settings.soundOn = on
                        }
                        SettingToggle {
                            objectName: "notifyOnCompletion"; width: parent.width
                            title: "完成时发系统通知"
                            hint: "ZELK 在后台时通知拷卡结果。代理完成时也发通知。"
                            isOn: Settings.notifyOnCompletion; onToggled: on => Settings.notifyOnCompletion = on
                        }
                    }
                }

                Rise {
                    shown: reveal.shown; delay: 0.1; width: column.width
                    SettingsGroup {
                        width: column.width
                        en: "PROXY"; zh: "代理"
                        SettingToggle {
                            objectName: "proxyOn"; width: parent.width
                            title: "默认生成代理"; detail: "从第一块备份盘读取"
                            hint: "新项目默认在拷完后进入代理流程。代理存到备份卷文件夹旁的 Proxy/<卷号>/。读不了的格式会跳过。"
                            isOn: Settings.proxyOn; onToggled: on => Settings.proxyOn = on
                        }
                        SettingPicker {
                            objectName: "proxyPreset"
                            width: parent.width
                            title: "默认规格"
                            options: [{ value: Settings.proxyPresets.h2641080p, label: "H.264 1080p" },
                                      { value: Settings.proxyPresets.h264720p, label: "H.264 720p" },
                                      { value: Settings.proxyPresets.proRes422Proxy1080p, label: "ProRes Proxy 1080p" }]
                            selection: Settings.proxyPreset
                            onPicked: value => Settings.proxyPreset = value
                        }
                    }
                }

                Rise {
                    shown: reveal.shown; delay: 0.12; width: column.width
                    SettingsGroup {
                        width: column.width
                        en: "FOLDERS"; zh: "备份文件夹结构"
                        Repeater {
                            model: ["roll", "project", "projectDate", "projectDateCamera"]
                            delegate: FolderStructureRow {
                                required property string modelData
                                objectName: "structure_" + modelData
                                width: column.width - 36
                                structure: modelData
                                selection: Settings.backupFolderStructure
                                onChosen: value => Settings.backupFolderStructure = value
                            }
                        }
                    }
                }

                Rise {
                    shown: reveal.shown; delay: 0.18; width: column.width
                    SettingsGroup {
                        objectName: "drivesGroup"
                        width: column.width
                        en: "DRIVES"; zh: "常用备份位置"
                        Text {
                            objectName: "noDrives"
                            visible: !page.destinations || page.destinations.count === 0
                            topPadding: 14
                            bottomPadding: 14
                            text: "暂无备份位置"
                            font: Theme.text(12.5)
                            color: Theme.dim
                        }
                        Repeater {
                            model: page.destinations
                            delegate: Item {
                                required property var model
                                required property int index
                                objectName: "driveRow"
                                width: column.width - 36
                                implicitHeight: removeButton.implicitHeight + 22
                                Symbol { id: driveSymbol; anchors.verticalCenter: parent.verticalCenter; name: "externaldrive"; size: 15; color: Theme.dim }
                                Text {
                                    objectName: "driveName"
                                    anchors.left: driveSymbol.right
                                    anchors.leftMargin: 12
                                    anchors.verticalCenter: parent.verticalCenter
                                    anchors.right: driveSilent.visible ? driveSilent.left : removeButton.left
                                    anchors.rightMargin: 12
                                    readonly property string path: String(model.url).replace(/^file:\/\//, "")
                                    readonly property string tip: path
                                    // Two places of one folder name are told apart by their drives.
                                    text: page.backupPlaces.shownName(model.url)
                                    elide: Text.ElideMiddle
                                    font: Theme.text(13.5, Font.DemiBold)
                                    color: Theme.chalk
                                    HoverHandler { id: nameHover }
                                    ToolTip.text: tip
                                    ToolTip.visible: nameHover.hovered
                                    ToolTip.delay: 600
                                }
                                Text {
                                    id: driveSilent
                                    objectName: "driveSilent" + index
                                    visible: !page.backupPlaces.answers(model.url)
                                    anchors.right: removeButton.left
                                    anchors.rightMargin: 12
                                    anchors.verticalCenter: parent.verticalCenter
                                    text: page.backupPlaces.silentTag
                                    font: Theme.mono(10.5)
                                    color: Theme.bad
                                }
                                GhostButton {
                                    id: removeButton
                                    objectName: "removeDrive" + index
                                    anchors.right: parent.right
                                    anchors.verticalCenter: parent.verticalCenter
                                    text: "移除"
                                    onClicked: page.backupPlaces.remove(model.url)
                                }
                            }
                        }
                        Item {
                            width: column.width - 36
                            implicitHeight: addButton.implicitHeight + 22
                            GhostButton {
                                id: addButton
                                objectName: "addDriveButton"
                                anchors.right: parent.right
                                anchors.verticalCenter: parent.verticalCenter
                                text: "添加…"
                                tip: "拷卡时选过的备份位置也会显示在这里。未接上的硬盘会隐藏。"
                                onClicked: page.addDestinations()
                            }
                        }
                    }
                }

                Rise {
                    shown: reveal.shown; delay: 0.21; width: column.width
                    SettingsGroup {
                        width: column.width
                        en: "TOOLS"; zh: "工具"
                        Item {
                            width: column.width - 36
                            implicitHeight: verifyButton.implicitHeight + 22
                            GhostButton {
                                id: verifyButton
                                objectName: "verifyBackupButton"
                                anchors.verticalCenter: parent.verticalCenter
                                text: "复核备份文件夹…"
                                tip: "按文件夹内的哈希清单重新校验备份。"
                                onClicked: backups.pickBackupToVerify()
                            }
                        }
                        Item {
                            width: column.width - 36
                            implicitHeight: replayButton.implicitHeight + 11
                            GhostButton {
                                id: replayButton
                                objectName: "replayOnboardingButton"
                                text: "重看新手引导"
                                onClicked: App.replayOnboarding()
                            }
                        }
                    }
                }

                Rise {
                    shown: reveal.shown; delay: 0.24; width: column.width
                    SettingsGroup {
                        objectName: "appGroup"
                        width: column.width
                        en: "APP"; zh: "软件"
                        UpdateRow { width: column.width - 36; proxiesBusy: page.proxyWork ? page.proxyWork.hasWork : false }
                        SettingToggle {
                            objectName: "introOn"; width: parent.width
                            title: "开场动画"
                            isOn: Settings.introOn; onToggled: on => Settings.introOn = on
                        }
                        SettingToggle {
                            objectName: "syncOffloads"; width: parent.width
                            title: "把拷卡记录同步到账号"; detail: "仅同步记录摘要"
                            hint: "同步项目名、卷号、大小、校验结果、盘名和电脑名等摘要。文件清单和素材保存在本机或备份盘。"
                            isOn: Settings.syncOffloads; onToggled: on => Settings.syncOffloads = on
                        }
                        Item {
                            objectName: "localRecordsRow"
                            readonly property string tip: "本机保存了 " + page.recordCount + " 张卡的拷卡记录和缩略图。"
                            width: column.width - 36
                            implicitHeight: revealButton.implicitHeight + 22
                            HoverHandler { id: recordsHover }
                            ToolTip.text: tip
                            ToolTip.visible: recordsHover.hovered && !revealButton.hovered
                            ToolTip.delay: 600
                            Text { anchors.verticalCenter: parent.verticalCenter; text: "本机拷卡记录"; font: Theme.text(13.5, Font.DemiBold); color: Theme.chalk }
                            GhostButton {
                                id: revealButton
                                objectName: "revealHistoryButton"
                                anchors.right: parent.right
                                anchors.verticalCenter: parent.verticalCenter
                                text: "在文件管理器中显示"
                                onClicked: history.revealHistoryFolder()
                            }
                        }
                        Item {
                            objectName: "accountRow"
                            visible: page.signedIn
                            readonly property string tip: page.signedIn ? page.account.email : ""
                            width: column.width - 36
                            implicitHeight: logoutButton.implicitHeight + 22
                            HoverHandler { id: accountHover }
                            ToolTip.text: tip
                            ToolTip.visible: accountHover.hovered && !logoutButton.hovered
                            ToolTip.delay: 600
                            Row {
                                anchors.verticalCenter: parent.verticalCenter
                                spacing: 8
                                Text { objectName: "accountName"; text: page.signedIn ? page.account.name : ""; font: Theme.text(13.5, Font.DemiBold); color: Theme.chalk }
                                Text { objectName: "offlineNote"; visible: accountState.offline; text: "离线可拷卡"; font: Theme.text(12); color: Theme.dim }
                            }
                            GhostButton {
                                id: logoutButton
                                objectName: "logoutButton"
                                anchors.right: parent.right
                                anchors.verticalCenter: parent.verticalCenter
                                text: "退出登录"
                                onClicked: accountState.logout()
                            }
                        }
                    }
                }
            }
        }
    }
}
