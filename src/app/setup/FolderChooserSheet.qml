import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Basic
import Zelk
import "../qml/components"

// ZELK's own folder chooser, for desktops where no portal answers: the places on the left (home
// and every mounted drive, the caller's first), the folders of the open one, a path field, and
// the confirm button that takes the folders picked, or with none picked the folder shown.
// Nothing is picked when it opens. A save question adds a field for the file's name, lists the
// files of the kinds offered beside the folders (a tap takes a file's name), takes that file in
// the folder picked or shown, and asks before it takes the name of a file that is there. It
// serves `chooser` (Sources.folderChooser) and answers it once. Every question to a drive goes
// through `listing`, off the window's thread: a folder shows once its listing is in, and a place
// whose drive does not answer in time reads "没有响应" and opens nothing.
Popup {
    id: sheet
    objectName: "folderChooserSheet"
    required property var chooser

    readonly property string folder: listing.folder   // the folder shown
    property var picked: []              // paths picked, in the order picked
    property string problem: ""          // the last failure, in words
    property bool making: false          // the new folder's name is being typed
    property bool answered: false
    property string replacing: ""        // the question asked before a file is replaced
    property bool starting: false        // the start folder is being opened
    readonly property string stayOn: chooser ? chooser.stayOn : ""
    readonly property bool multiple: chooser ? chooser.multiple : false
    readonly property bool saving: chooser ? chooser.fileName !== "" : false
    readonly property string saveFolder: picked.length > 0 ? picked[0] : folder
    readonly property string typedName: fileField.text.trim()
    readonly property bool nameOk: typedName !== "" && typedName !== "." && typedName !== ".." && typedName.indexOf("/") < 0
    readonly property var takes: saving ? (saveFolder === "" ? [] : [(saveFolder === "/" ? "" : saveFolder) + "/" + typedName])
                                        : picked.length > 0 ? picked : (folder === "" ? [] : [folder])
    readonly property bool allowed: takes.length > 0 && takes.every(p => onDrive(p)) && (!saving || nameOk)

    parent: Overlay.overlay
    anchors.centerIn: parent
    width: 760
    height: 500
    padding: 0
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape
    background: Rectangle {
        color: Theme.ink
        radius: 12
        border.color: Theme.line
    }

    function onDrive(path) {
        return stayOn === "" || path === stayOn || path.startsWith(stayOn + "/")
    }
    function urlOf(path) {
        return "file://" + path.split("/").map(encodeURIComponent).join("/")
    }
    function nameOf(path) {
        const name = path.substring(path.lastIndexOf("/") + 1)
        return name === "" ? path : name
    }
    function parentOf(path) {
        const cut = path.lastIndexOf("/")
        return cut <= 0 ? "/" : path.substring(0, cut)
    }
    // Shown once its listing is in (listing.onOpened).
    function go(path) {
        listing.open(path)
    }
    function goTyped() {
        listing.openTyped(pathField.text)
    }
    function toggle(path) {
        const at = picked.indexOf(path)
        if (at >= 0)
            picked = picked.filter(p => p !== path)
        else
            picked = multiple ? picked.concat([path]) : [path]
    }
    function makeFolder() {
        listing.makeFolder(folder, nameField.text)
    }
    // The confirm button: a save over a file that is there asks first (listing.onTaken).
    function accept() {
        if (!allowed)
            return
        if (saving)
            listing.askTaken(chooser.savedPath(takes[0]))
        else
            finish(takes.map(urlOf))
    }
    function finish(folders) {
        if (answered)
            return
        answered = true
        replacing = ""
        // Closed first: the asker may ask again at once.
        close()
        listing.clear()
        chooser.answer(folders)
    }

    Connections {
        target: sheet.chooser
        function onRequested() {
            sheet.answered = false
            sheet.replacing = ""
            sheet.picked = []
            fileField.text = sheet.chooser.fileName
            sheet.problem = ""
            sheet.making = false
            listing.clear()
            listing.nameFilters = sheet.saving ? sheet.chooser.fileFilters : []
            listing.lookAt(sheet.chooser.places.map(p => p.path))
            sheet.starting = true
            sheet.go(sheet.chooser.start)
            sheet.open()
        }
        function onOpenChanged() {
            // A newer question, or the asker went away: this one is over.
            if (!sheet.chooser.open && sheet.visible && !sheet.answered) {
                sheet.answered = true
                sheet.close()
                listing.clear()
            }
        }
    }
    onOpened: Look.modalOpened("folderChooserSheet")
    onClosed: {
        Look.modalClosed("folderChooserSheet")
        if (!answered && chooser.open)
            finish([])
    }

    FolderListing {
        id: listing
        objectName: "chooserListing"
        volumes: Sources.volumes.rows
        onOpened: path => {
            sheet.starting = false
            pathField.text = path
            sheet.problem = ""
            sheet.making = false
        }
        onFailed: why => {
            // The start folder did not answer: home, where the caller offers it.
            const home = sheet.starting ? sheet.chooser.places.find(p => p.kind === "home") : undefined
            sheet.starting = false
            if (home && home.path !== sheet.chooser.start && !sheet.answered) {
                sheet.go(home.path)
                return
            }
            sheet.problem = why
        }
        onMade: path => {
            sheet.making = false
            sheet.problem = ""
            // The folder just made is the one meant.
            sheet.picked = sheet.multiple ? sheet.picked.concat([path]) : [path]
        }
        onTaken: (path, question) => {
            if (sheet.answered || !sheet.saving || sheet.chooser.savedPath(sheet.takes[0] || "") !== path)
                return
            if (question !== "")
                sheet.replacing = question
            else
                sheet.finish(sheet.takes.map(sheet.urlOf))
        }
    }

    // ---- Header: what is asked, and where we are ----
    Item {
        id: head
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        height: 96
        Text {
            objectName: "chooserTitle"
            x: 22
            y: 18
            text: sheet.chooser && sheet.chooser.prompt !== "" ? sheet.chooser.prompt : "选择文件夹"
            font: Theme.text(17, Font.Bold)
            color: Theme.chalk
        }
        Row {
            x: 22
            y: 52
            spacing: 8
            GhostButton {
                objectName: "chooserUp"
                text: "上一级"
                symbol: "chevron.left"
                enabled: sheet.folder !== "/" && sheet.folder !== "" && (sheet.stayOn === "" || sheet.folder !== sheet.stayOn)
                onClicked: sheet.go(sheet.parentOf(sheet.folder))
            }
            Rectangle {
                width: head.width - 44 - 8 - 90
                height: 32
                radius: 7
                color: Theme.surface
                border.color: pathField.activeFocus ? Theme.amber : Theme.line
                TextField {
                    id: pathField
                    objectName: "chooserPath"
                    anchors.fill: parent
                    leftPadding: 10
                    rightPadding: 10
                    background: null
                    font: Theme.mono(12)
                    color: Theme.chalk
                    placeholderText: "输入或粘贴路径，按回车前往"
                    placeholderTextColor: Theme.faint
                    selectionColor: Theme.alpha(Theme.amber, 0.4)
                    selectedTextColor: Theme.chalk
                    verticalAlignment: TextInput.AlignVCenter
                    onAccepted: sheet.goTyped()
                }
            }
        }
    }

    // ---- Places ----
    Rectangle {
        id: side
        anchors.left: parent.left
        anchors.top: head.bottom
        anchors.bottom: foot.top
        anchors.leftMargin: 12
        width: 196
        radius: 8
        color: Theme.surface
        ListView {
            id: places
            objectName: "chooserPlaces"
            anchors.fill: parent
            anchors.margins: 6
            clip: true
            spacing: 2
            model: sheet.chooser ? sheet.chooser.places : []
            delegate: Rectangle {
                id: place
                required property var modelData
                readonly property bool here: sheet.folder === modelData.path
                readonly property bool silent: listing !== null && listing.silent.indexOf(modelData.path) >= 0
                objectName: "chooserPlace:" + modelData.name
                width: places.width
                height: 34
                radius: 6
                color: here ? Theme.alpha(Theme.amber, 0.14) : placeHover.hovered ? Theme.alpha(Theme.chalk, 0.06) : "transparent"
                HoverHandler { id: placeHover }
                Symbol {
                    x: 8
                    anchors.verticalCenter: parent.verticalCenter
                    name: place.modelData.kind === "home" ? "laptopcomputer"
                        : place.modelData.kind === "card" ? "sdcard" : "externaldrive"
                    size: 14
                    color: place.here ? Theme.amber : Theme.dim
                }
                Text {
                    x: 32
                    width: parent.width - 40 - (place.silent ? placeSilent.implicitWidth + 6 : 0)
                    anchors.verticalCenter: parent.verticalCenter
                    text: place.modelData.name
                    elide: Text.ElideMiddle
                    font: Theme.text(12.5, place.here ? Font.DemiBold : Font.Normal)
                    color: place.here ? Theme.amber : place.silent ? Theme.dim : Theme.chalk
                }
                Text {
                    id: placeSilent
                    objectName: "chooserPlaceSilent:" + place.modelData.name
                    visible: place.silent
                    anchors.right: parent.right
                    anchors.rightMargin: 8
                    anchors.verticalCenter: parent.verticalCenter
                    text: Sources.layout.silentTag()
                    font: Theme.text(11)
                    color: Theme.amber
                }
                TapHandler { onTapped: sheet.go(place.modelData.path) }
            }
        }
    }

    // ---- The folders of the shown folder ----
    Rectangle {
        anchors.left: side.right
        anchors.right: parent.right
        anchors.top: head.bottom
        anchors.bottom: foot.top
        anchors.leftMargin: 10
        anchors.rightMargin: 12
        radius: 8
        color: Theme.surface
        ListView {
            id: folders
            objectName: "chooserFolders"
            anchors.fill: parent
            anchors.margins: 6
            clip: true
            spacing: 1
            model: listing
            ScrollBar.vertical: ScrollBar {}
            delegate: Rectangle {
                id: entry
                required property string fileName
                required property string filePath
                required property bool fileIsDir
                readonly property bool isPicked: sheet.picked.indexOf(filePath) >= 0
                objectName: (fileIsDir ? "chooserFolder:" : "chooserFile:") + fileName
                width: folders.width
                height: 32
                radius: 6
                color: isPicked ? Theme.alpha(Theme.amber, 0.18) : entryHover.hovered ? Theme.alpha(Theme.chalk, 0.06) : "transparent"
                HoverHandler { id: entryHover }
                Symbol {
                    x: 10
                    anchors.verticalCenter: parent.verticalCenter
                    name: entry.isPicked ? "checkmark.circle.fill" : entry.fileIsDir ? "folder" : "doc.richtext"
                    size: 14
                    color: entry.isPicked ? Theme.amber : Theme.dim
                }
                Text {
                    x: 34
                    width: parent.width - 80
                    anchors.verticalCenter: parent.verticalCenter
                    text: entry.fileName
                    elide: Text.ElideMiddle
                    font: Theme.text(12.5)
                    color: entry.fileIsDir ? Theme.chalk : Theme.dim
                }
                // A file is there to be seen: a tap takes its name, as for saving over it.
                TapHandler {
                    enabled: !entry.fileIsDir
                    onTapped: fileField.text = entry.fileName
                }
                TapHandler {
                    enabled: entry.fileIsDir
                    onTapped: sheet.toggle(entry.filePath)
                    // The first tap picked it: opening it is what was meant.
                    onDoubleTapped: {
                        sheet.picked = sheet.picked.filter(p => p !== entry.filePath)
                        sheet.go(entry.filePath)
                    }
                }
                // Opening is a click of its own, so that picking never moves the view.
                Rectangle {
                    objectName: "chooserOpen:" + entry.fileName
                    visible: entry.fileIsDir
                    anchors.right: parent.right
                    anchors.rightMargin: 4
                    anchors.verticalCenter: parent.verticalCenter
                    width: 28
                    height: 24
                    radius: 5
                    color: openHover.hovered ? Theme.alpha(Theme.chalk, 0.1) : "transparent"
                    Symbol {
                        anchors.centerIn: parent
                        name: "chevron.left"
                        rotation: 180
                        size: 12
                        color: Theme.dim
                    }
                    MouseArea {
                        id: openHover
                        readonly property bool hovered: containsMouse
                        anchors.fill: parent
                        hoverEnabled: true
                        onClicked: sheet.go(entry.filePath)
                    }
                }
            }
        }
        Text {
            objectName: "chooserEmpty"
            anchors.centerIn: parent
            visible: sheet.folder !== "" && listing.opening === "" && listing.count === 0
            text: "这里没有文件夹"
            font: Theme.text(12.5)
            color: Theme.faint
        }
    }

    // ---- Foot: new folder, what will be taken, the answer ----
    Item {
        id: foot
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 104
        Row {
            x: 22
            y: 12
            spacing: 8
            height: 32
            Text {
                visible: sheet.saving && !sheet.making
                anchors.verticalCenter: parent.verticalCenter
                text: "文件名"
                font: Theme.text(12.5)
                color: Theme.dim
            }
            Rectangle {
                visible: sheet.saving && !sheet.making
                width: 300
                height: 32
                radius: 7
                color: Theme.surface
                border.color: fileField.activeFocus ? Theme.amber : Theme.line
                TextField {
                    id: fileField
                    objectName: "chooserFileName"
                    anchors.fill: parent
                    leftPadding: 10
                    rightPadding: 10
                    background: null
                    font: Theme.text(12.5)
                    color: Theme.chalk
                    selectionColor: Theme.alpha(Theme.amber, 0.4)
                    selectedTextColor: Theme.chalk
                    verticalAlignment: TextInput.AlignVCenter
                    onAccepted: sheet.accept()
                }
            }
            GhostButton {
                objectName: "chooserNewFolder"
                visible: sheet.chooser && sheet.chooser.canCreate && !sheet.making
                enabled: sheet.folder !== ""
                text: "新建文件夹"
                symbol: "folder.badge.plus"
                onClicked: {
                    sheet.making = true
                    nameField.text = "新建文件夹"
                    nameField.selectAll()
                    nameField.forceActiveFocus()
                }
            }
            Rectangle {
                visible: sheet.making
                width: 220
                height: 32
                radius: 7
                color: Theme.surface
                border.color: Theme.amber
                TextField {
                    id: nameField
                    objectName: "chooserNewName"
                    anchors.fill: parent
                    leftPadding: 10
                    background: null
                    font: Theme.text(12.5)
                    color: Theme.chalk
                    selectionColor: Theme.alpha(Theme.amber, 0.4)
                    selectedTextColor: Theme.chalk
                    verticalAlignment: TextInput.AlignVCenter
                    onAccepted: sheet.makeFolder()
                }
            }
            GhostButton {
                objectName: "chooserNewConfirm"
                visible: sheet.making
                text: "新建"
                tint: Theme.amber
                onClicked: sheet.makeFolder()
            }
            GhostButton {
                visible: sheet.making
                text: "算了"
                onClicked: sheet.making = false
            }
        }
        Text {
            objectName: "chooserNote"
            x: 22
            y: 52
            width: parent.width - 44 - 260
            elide: Text.ElideMiddle
            text: sheet.problem !== "" ? sheet.problem
                : sheet.saving ? (sheet.nameOk ? "保存到“" + sheet.nameOf(sheet.saveFolder) + "”" : "请填写文件名")
                : !sheet.allowed && sheet.stayOn !== "" ? "只能选这块盘上的文件夹"
                : sheet.picked.length > 0 ? "已选 " + sheet.picked.length + " 个：" + sheet.picked.map(p => sheet.chooser.pickedName(p)).join("、")
                : sheet.folder !== "" ? "没有选中文件夹时，选当前文件夹“" + sheet.nameOf(sheet.folder) + "”" : ""
            font: Theme.text(12)
            color: sheet.problem !== "" || !sheet.allowed ? Theme.bad : Theme.dim
        }
        Row {
            anchors.right: parent.right
            anchors.rightMargin: 22
            y: 46
            spacing: 10
            GhostButton {
                objectName: "chooserCancel"
                anchors.verticalCenter: parent.verticalCenter
                text: "取消"
                onClicked: sheet.finish([])
            }
            PrimaryButton {
                objectName: "chooserAccept"
                text: sheet.saving ? "保存" : "选择"
                enabled: sheet.allowed
                onClicked: sheet.accept()
            }
        }
    }

    // ---- Replace a file that is there? ----
    Rectangle {
        objectName: "chooserReplaceAsk"
        anchors.fill: parent
        visible: sheet.replacing !== ""
        radius: 12
        color: Theme.alpha(Theme.ink, 0.86)
        // Nothing under it answers while it asks.
        MouseArea { anchors.fill: parent }
        Rectangle {
            anchors.centerIn: parent
            width: 420
            height: 150
            radius: 10
            color: Theme.surface
            border.color: Theme.line
            Text {
                objectName: "chooserReplaceQuestion"
                x: 20
                y: 18
                text: sheet.replacing
                font: Theme.text(15, Font.Bold)
                color: Theme.chalk
            }
            Text {
                x: 20
                y: 50
                width: parent.width - 40
                elide: Text.ElideMiddle
                text: sheet.replacing === "" ? "" : "“" + sheet.nameOf(sheet.chooser.savedPath(sheet.takes[0] || "")) + "”已在“" + sheet.nameOf(sheet.saveFolder) + "”中，替换后原文件的内容会被覆盖。"
                wrapMode: Text.Wrap
                maximumLineCount: 2
                font: Theme.text(12)
                color: Theme.dim
            }
            Row {
                anchors.right: parent.right
                anchors.rightMargin: 20
                anchors.bottom: parent.bottom
                anchors.bottomMargin: 16
                spacing: 10
                GhostButton {
                    objectName: "chooserKeep"
                    text: "不替换"
                    onClicked: sheet.replacing = ""
                }
                PrimaryButton {
                    objectName: "chooserReplace"
                    text: "替换"
                    onClicked: sheet.finish(sheet.takes.map(sheet.urlOf))
                }
            }
        }
    }
}
