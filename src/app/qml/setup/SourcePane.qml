import QtQuick
import QtQuick.Controls.Basic
import Zelk
import "../components"

// The set-up page's left pane: the chosen cards, the inserted cards on offer, the other-card
// menu, and a drop target over the whole pane for folders from the file manager.
Item {
    id: pane
    objectName: "sourcePane"
    property date date: new Date()
    signal preview(var source)

    readonly property int count: App.sources.length
    implicitWidth: SetupLayout.sourceWidth(count)
    implicitHeight: column.implicitHeight

    Column {
        id: column
        width: parent.width
        spacing: 16

        Eyebrow {
            id: caption
            objectName: "sourceCaption"
            en: "FROM"
            zh: SetupLayout.sourceCaption(pane.count)
            color: Theme.amber
            readonly property string tip: SetupLayout.sourceCaptionTip(pane.count, App.simultaneousCards)
            HoverHandler { id: captionHover }
            ToolTip.text: tip
            ToolTip.visible: captionHover.hovered && tip !== ""
            ToolTip.delay: 600
        }

        Column {
            width: parent.width
            spacing: 10

            Grid {
                objectName: "sourceGrid"
                visible: pane.count > 0
                columns: Math.max(1, SetupLayout.columns(pane.count))
                columnSpacing: SetupLayout.columnSpacing(pane.count)
                rowSpacing: 14
                bottomPadding: 4
                // One tile per source id: a renamed source keeps its tile, and the field
                // being typed in keeps its focus and cursor.
                readonly property string sourceIds: App.sources.map(s => s.id).join(",")
                Repeater {
                    model: parent.sourceIds === "" ? [] : parent.sourceIds.split(",")
                    delegate: SourceCard {
                        required property string modelData
                        required property int index
                        objectName: "sourceCard" + index
                        item: App.sources.find(s => s.id === modelData) || null
                        width: SetupLayout.columnWidth(pane.count)
                        size: SetupLayout.cardSize(pane.count)
                        date: pane.date
                        onPreview: pane.preview(item)
                    }
                }
            }

            Repeater {
                model: App.detectedCards
                delegate: SuggestRow {
                    required property var modelData
                    required property int index
                    objectName: "cardSuggestion" + index
                    width: pane.width
                    symbol: "sdcard"
                    name: modelData.name
                    detail: Fmt.bytes(modelData.total - modelData.free)
                    action: SetupLayout.suggestAction(pane.count)
                    onAdd: App.addSource(modelData.url)
                }
            }

            Row {
                spacing: 10
                topPadding: 4
                Text {
                    objectName: "dropHint"
                    anchors.verticalCenter: addMenu.verticalCenter
                    visible: pane.count === 0 && App.detectedCards.length === 0
                    text: "插卡，或拖进来"
                    font: Theme.text(12)
                    color: Theme.faint
                }
                AddMenu {
                    id: addMenu
                    objectName: "sourceAddMenu"
                    volumes: SetupLayout.menuVolumes(App.volumes, App.sources, App.destinations)
                    onChoose: (url) => App.addSource(url)
                    onPick: {
                        App.pickFolder("选为素材卡", true, true, function(urls) {
                            for (const url of urls)
                                App.addSource(url)
                        })
                    }
                }
            }
        }
    }

    // Every dropped URL goes to the model in order; it ignores what is not a folder.
    DropArea {
        objectName: "sourceDrop"
        anchors.fill: parent
        onDropped: (drop) => {
            for (const url of drop.urls)
                App.addSource(url)
            drop.accept(Qt.CopyAction)
        }
    }
}
