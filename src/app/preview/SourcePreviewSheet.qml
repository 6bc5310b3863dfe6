import QtQuick
import QtQuick.Controls.Basic
import Zelk
import "../qml/components"

// What is on a card before it is copied: its clips with stills and facts, their number and
// total running time, and how many other files it holds. Reads the card directly; changes
// nothing in the model. Closing stops the listing, the count and every tile's request.
Rectangle {
    id: sheet
    objectName: "sourcePreviewSheet"
    // The source: { url, cardName }.
    required property var source
    signal dismiss()

    readonly property alias preview: preview
    implicitWidth: 740
    implicitHeight: 560
    width: 740
    height: 560
    color: Theme.ink
    clip: true

    SourcePreview {
        id: preview
        root: sheet.source.url
    }
    Component.onCompleted: preview.load()

    function close() {
        preview.cancel()
        dismiss()
    }

    Item {
        id: header
        width: parent.width
        height: headerColumn.implicitHeight + 32

        Column {
            id: headerColumn
            x: 24
            y: 16
            width: parent.width - 48 - doneButton.width - 16
            spacing: 4
            Eyebrow {
                objectName: "previewEyebrow"
                en: "ROLL"
                zh: "预览素材"
                color: Theme.amber
            }
            Text {
                objectName: "previewCardName"
                width: parent.width
                text: sheet.source.cardName !== "" ? sheet.source.cardName : preview.folderName
                font: Theme.figure(36)
                color: Theme.chalk
                elide: Text.ElideMiddle
                maximumLineCount: 1
            }
            Text {
                objectName: "previewSubtitle"
                text: preview.subtitle
                font: Theme.text(12)
                color: Theme.dim
            }
        }
        GhostButton {
            id: doneButton
            objectName: "previewDone"
            anchors.right: parent.right
            anchors.rightMargin: 24
            anchors.verticalCenter: parent.verticalCenter
            text: "完成"
            tint: Theme.chalk
            onClicked: sheet.close()
        }
        Shortcut {
            sequence: "Esc"
            onActivated: sheet.close()
        }
    }

    ClapperStripes {
        id: stripes
        anchors.top: header.bottom
        width: parent.width
        height: 6
    }

    Item {
        id: body
        anchors.top: stripes.bottom
        anchors.bottom: footer.visible ? footer.top : parent.bottom
        width: parent.width

        BusyIndicator {
            objectName: "previewScanning"
            anchors.centerIn: parent
            visible: !preview.listed && !preview.failed
            running: visible
            Accessible.name: "正在扫描素材"
        }
        Text {
            objectName: "previewFailed"
            anchors.centerIn: parent
            visible: preview.failed
            text: "无法读取这张素材卡"
            font: Theme.text(13)
            color: Theme.dim
        }
        Text {
            objectName: "previewNoVideo"
            anchors.centerIn: parent
            visible: preview.listed && preview.videos.length === 0
            text: "这张卡没有视频片段"
            font: Theme.text(13)
            color: Theme.dim
        }

        // Adaptive columns at least 200 wide, 12 apart; tiles are made as they come near view.
        GridView {
            id: grid
            objectName: "previewGrid"
            readonly property real gap: 12
            readonly property real usable: width - 48
            readonly property int columns: Math.max(1, Math.floor((usable + gap) / (200 + gap)))
            readonly property real tileWidth: (usable + gap) / columns - gap
            anchors.fill: parent
            visible: preview.listed && preview.videos.length > 0
            clip: true
            leftMargin: 24
            // Room for the last column's gap, and for rounding in the view's own column count.
            rightMargin: 24 - gap - 0.5
            topMargin: 24
            bottomMargin: 24 - gap
            cellWidth: tileWidth + gap
            cellHeight: tileWidth * 9 / 16 + 72 + gap
            model: visible ? preview.videos : []
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
            delegate: Item {
                required property string modelData
                required property int index
                width: grid.cellWidth
                height: grid.cellHeight
                PreviewTile {
                    objectName: "previewTile" + index
                    width: grid.tileWidth
                    height: grid.cellHeight - grid.gap
                    url: preview.clipPath(modelData)
                    path: modelData
                    loader: preview.loader
                }
            }
        }
    }

    Rectangle {
        id: footer
        anchors.bottom: parent.bottom
        width: parent.width
        height: footerText.implicitHeight + 24
        visible: preview.listed
        color: "transparent"
        Rectangle {
            width: parent.width
            height: 1
            color: Theme.line
        }
        Text {
            id: footerText
            objectName: "previewFooter"
            x: 24
            anchors.verticalCenter: parent.verticalCenter
            text: "另有 " + preview.others + " 个其他文件"
            font: Theme.text(11)
            color: Theme.dim
        }
    }
}
