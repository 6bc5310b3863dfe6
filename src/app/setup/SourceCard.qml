import QtQuick
import QtQuick.Controls.Basic
import Zelk
import "../qml/components"
import "../history"
import "../settings"

// One copy source on the set-up page, drawn as a light memory card: the roll name edited in
// place (each keystroke goes to the model), its size and count, "续拷" when its backup folder
// exists already, the preview chip, and on hover a remove button.
Column {
    id: root
    // The source as the model's list hands it to a delegate: `id`, `url` and `cardName`,
    // which edits change through Sources.renameSource; `count` and `bytes` once counted;
    // the backup folder's `relativePath` and whether it `resumes`; `duplicate`.
    property var item
    property string size: "regular"
    signal preview()
    // Set by a pane that removes the source itself and plays the tile's leave; the remove
    // button then only asks.
    property bool paneRemoves: false
    signal removeAsked()

    readonly property var measures: ({
        large: { w: 264, h: 286, s: 1.2, pad: 20, n: 56, fig: 24, count: " 个文件" },
        regular: { w: 208, h: 224, s: 1.0, pad: 16, n: 40, fig: 19, count: " 个文件" },
        compact: { w: 150, h: 184, s: 0.82, pad: 12, n: 31, fig: 17, count: " 个" }
    })[size] || ({ w: 208, h: 224, s: 1.0, pad: 16, n: 40, fig: 19, count: " 个文件" })
    readonly property real s: measures.s
    readonly property var stats: item && item.count !== undefined ? ({ files: item.count, bytes: item.bytes }) : null
    readonly property bool exists: item ? item.resumes === true : false
    readonly property bool byRoll: copyChoices.backupFolderStructure === "roll"
    readonly property var duplicate: item && !exists && item.duplicate ? item.duplicate : null
    // The remove button overhangs the tile: the pointer on its overhang still counts as on the tile.
    readonly property bool hover: tileHover.hovered || removeButton.hovered

    objectName: "sourceCard_" + size
    spacing: 5

    CopyChoicesForSetup { id: copyChoices }

    Item {
        id: tile
        width: root.measures.w
        height: root.measures.h
        // Above the chip row, which the remove button overhangs.
        z: 1
        HoverHandler { id: tileHover }
        // Whether the pointer, where this tile last saw it, is on the field or the remove button,
        // which show tips of their own. Leaving for another tile, their hovered may turn false
        // before the tile's does: the tile's tip would open for that instant and take the one
        // shared tip from the next tile's field, leaving none shown.
        readonly property bool onInnerTip: {
            const p = tileHover.point.position
            return field.contains(mapToItem(field, p)) || (removeButton.visible && removeButton.contains(mapToItem(removeButton, p)))
        }
        ToolTip.text: root.item ? String(root.item.url).replace(/^file:\/\//, "") : ""
        ToolTip.visible: tileHover.hovered && !onInnerTip && !field.hovered && !removeButton.hovered && enabled
        ToolTip.delay: 600

        CardShape {
            anchors.fill: parent
            cut: 30 * root.s
            r: 12
            fillColor: Theme.chalk
        }
        Row {
            x: root.measures.pad
            y: 14 * root.s
            spacing: 6 * root.s
            Repeater {
                model: 5
                Rectangle { width: 11 * root.s; height: 24 * root.s; radius: 2.5; color: Theme.cardInk }
            }
        }
        // The caption and the name stand in the middle between the contacts and the figures,
        // at least 10 from each.
        Column {
            id: rollBlock
            objectName: "sourceRollBlock"
            readonly property real contactsBottom: 14 * root.s + 24 * root.s
            x: root.measures.pad
            y: Math.max(contactsBottom + 10, Math.min(figures.y - 10 - height, contactsBottom + (figures.y - contactsBottom - height) / 2))
            width: tile.width - 2 * root.measures.pad
            Row {
                spacing: 6
                width: parent.width
                Text {
                    id: rollCaption
                    text: "ROLL"
                    font: Theme.figure(13 * root.s, 1.6)
                    color: Theme.alpha(Theme.cardInk, 0.5)
                }
                Text {
                    objectName: "sourceRelativePath"
                    visible: !root.byRoll
                    anchors.verticalCenter: rollCaption.verticalCenter
                    width: Math.min(implicitWidth, parent.width - rollCaption.width - 6)
                    text: root.item && !root.byRoll && root.item.relativePath ? root.item.relativePath : ""
                    font: Theme.mono(9.5)
                    color: Theme.alpha(Theme.cardInk, 0.7)
                    elide: Text.ElideMiddle
                    HoverHandler { id: pathHover }
                    ToolTip.text: text
                    ToolTip.visible: pathHover.hovered && enabled
                    ToolTip.delay: 600
                }
            }
            Item { width: 1; height: 0.3 * root.measures.n }
            TextField {
                id: field
                objectName: "rollField"
                topPadding: 0
                verticalAlignment: TextInput.AlignVCenter
                bottomPadding: 0
                leftPadding: 0
                rightPadding: 0
                width: parent.width
                height: 1.35 * root.measures.n
                text: root.item ? root.item.cardName : ""
                placeholderText: "A001"
                placeholderTextColor: Theme.alpha(Theme.cardInk, 0.3)
                font: Theme.figure(root.measures.n)
                // Unfocused, the label over the field shows the name: the field itself scrolls
                // to its cursor and would hide the name's start.
                color: activeFocus ? Theme.cardInk : "transparent"
                selectionColor: Theme.alpha(Theme.cardInk, 0.25)
                selectedTextColor: Theme.cardInk
                hoverEnabled: true
                background: Rectangle {
                    color: "transparent"
                    Rectangle {
                        anchors.bottom: parent.bottom
                        width: parent.width
                        height: 1.5
                        color: Theme.alpha(Theme.cardInk, 0.18)
                    }
                }
                // Every keystroke: the model sees the new name at once.
                onTextEdited: Sources.renameSource(root.item.id, text)
                ToolTip.text: rollName.truncated ? field.text : root.byRoll ? "卷号 = 备份文件夹名" : "卷号"
                ToolTip.visible: hovered
                ToolTip.delay: 600
                // The whole name, shrunk a little and then cut in the middle where it is long.
                Text {
                    id: rollName
                    objectName: "rollName"
                    anchors.fill: parent
                    visible: !field.activeFocus
                    text: field.text
                    font: field.font
                    fontSizeMode: Text.HorizontalFit
                    minimumPointSize: Math.max(1, Math.round(field.font.pointSize * 0.7))
                    color: Theme.cardInk
                    elide: Text.ElideMiddle
                    maximumLineCount: 1
                    verticalAlignment: Text.AlignVCenter
                }
            }
        }
        Item {
            id: figures
            x: root.measures.pad
            width: tile.width - 2 * root.measures.pad
            // The badge stands beside the figures where both fit, else above them on the right,
            // so the file count is never drawn under it.
            readonly property bool badgeBeside: !badge.visible || figureRow.width + 8 + badge.width <= width
            height: badgeBeside ? Math.max(sizeText.implicitHeight, badge.visible ? badge.height : 0)
                                : sizeText.implicitHeight + 4 + badge.height
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 14 * root.s
            Row {
                id: figureRow
                anchors.bottom: parent.bottom
                spacing: 6
                Text {
                    id: sizeText
                    objectName: "sourceSize"
                    text: root.stats ? Fmt.bytes(root.stats.bytes) : "统计中…"
                    font: Theme.figure(root.measures.fig)
                    color: Theme.cardInk
                }
                Text {
                    objectName: "sourceCount"
                    visible: !!root.stats && !(root.size === "compact" && root.exists)
                    anchors.baseline: sizeText.baseline
                    text: root.stats ? root.stats.files + root.measures.count : ""
                    font: Theme.text(10.5, Font.Medium)
                    color: Theme.alpha(Theme.cardInk, 0.55)
                }
            }
            Rectangle {
                id: badge
                objectName: "resumeBadge"
                visible: root.exists
                anchors.right: parent.right
                y: figures.badgeBeside ? (figureRow.height - height) / 2 + figureRow.y : 0
                width: badgeText.implicitWidth + 12
                height: badgeText.implicitHeight + 4
                radius: 3
                color: Theme.amber
                Text {
                    id: badgeText
                    anchors.centerIn: parent
                    text: "续拷"
                    font: Theme.text(10, Font.Bold)
                    color: Theme.cardInk
                }
                HoverHandler { id: badgeHover }
                ToolTip.text: "备份盘里已有同名文件夹：校验已有的，补拷缺的。不是同一张卡请改卷号。"
                ToolTip.visible: badgeHover.hovered
                ToolTip.delay: 600
            }
        }
        AbstractButton {
            id: removeButton
            objectName: "removeSourceButton"
            visible: root.hover
            x: tile.width - width + 7
            y: tile.height - height + 7
            width: 20
            height: 20
            hoverEnabled: true
            background: Rectangle { radius: 10; color: Theme.cardInk }
            contentItem: Symbol { name: "xmark"; size: 9; color: Theme.chalk }
            onClicked: root.paneRemoves ? root.removeAsked() : Sources.removeSource(root.item.id)
            ToolTip.text: "移除这张卡"
            // A tile being removed is disabled first: its tip, maybe still waiting out its
            // delay, must not open once the tile has left the window.
            ToolTip.visible: hovered && enabled
            ToolTip.delay: 600
        }
    }
    Row {
        spacing: 6
        width: tile.width
        AbstractButton {
            id: previewChip
            objectName: "previewChip"
            hoverEnabled: true
            implicitWidth: previewLabel.implicitWidth
            implicitHeight: previewLabel.implicitHeight
            Accessible.description: "打开这张卡的素材预览"
            contentItem: OutlinedLabel {
                id: previewLabel
                title: "预览"
                symbol: "film"
                dashed: false
                hovered: previewChip.hovered
            }
            background: null
            onClicked: root.preview()
        }
        DuplicateCardNote {
            objectName: "sourceDuplicateNote"
            visible: !!root.duplicate
            anchors.verticalCenter: parent.verticalCenter
            record: root.duplicate || ({})
            onCard: false
        }
    }
}
