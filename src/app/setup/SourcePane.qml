import QtQuick
import QtQuick.Controls.Basic
import Zelk
import "../qml/components"
import "../settings"

// The set-up page's left pane: the chosen cards, the inserted cards on offer, the other-card
// menu, and a drop target over the whole pane for folders from the file manager.
Item {
    id: pane
    objectName: "sourcePane"
    signal preview(var source)

    readonly property int count: Sources.items.count
    implicitWidth: Sources.layout.sourceWidth(count)
    implicitHeight: column.implicitHeight

    CopyChoicesForSetup { id: copyChoices }

    Column {
        id: column
        width: parent.width
        spacing: 16

        Eyebrow {
            id: caption
            objectName: "sourceCaption"
            en: "FROM"
            zh: Sources.layout.sourceCaption(pane.count)
            color: Theme.amber
            readonly property string tip: Sources.layout.sourceCaptionTip(pane.count, copyChoices.simultaneousCards)
            HoverHandler { id: captionHover }
            ToolTip.text: tip
            ToolTip.visible: captionHover.hovered && tip !== ""
            ToolTip.delay: 600
        }

        Column {
            objectName: "sourceRows"
            width: parent.width
            spacing: 10

            Grid {
                objectName: "sourceGrid"
                visible: pane.count > 0
                columns: Math.max(1, Sources.layout.columns(pane.count))
                columnSpacing: Sources.layout.columnSpacing(pane.count)
                rowSpacing: 14
                bottomPadding: 4
                // One tile per source: a renamed source keeps its tile, and the field being
                // typed in keeps its focus and cursor.
                // A new tile grows from 0.9 as it fades in; the others slide to their places.
                add: Transition {
                    enabled: !Look.reduceMotion
                    NumberAnimation { property: "scale"; from: 0.9; to: 1; duration: 350; easing.type: Easing.OutBack; easing.overshoot: 0.8 }
                    NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 250; easing.type: Easing.OutCubic }
                }
                move: Transition {
                    enabled: !Look.reduceMotion
                    NumberAnimation { properties: "x,y"; duration: Motion.settleDuration; easing.type: Easing.BezierSpline; easing.bezierCurve: Motion.settle }
                    // A move can interrupt an entrance: the tile still ends whole.
                    NumberAnimation { properties: "scale,opacity"; to: 1; duration: 200 }
                }
                Repeater {
                    model: Sources.items
                    delegate: SourceCard {
                        required property var model
                        required property int index
                        objectName: "sourceCard" + index
                        item: model.row
                        width: Sources.layout.columnWidth(pane.count)
                        size: Sources.layout.cardSize(pane.count)
                        onPreview: pane.preview(item)
                        paneRemoves: true
                        onRemoveAsked: pane.removeTile(this)
                    }
                }
            }

            Repeater {
                model: Sources.detectedCards
                delegate: SuggestRow {
                    required property var model
                    required property int index
                    objectName: "cardSuggestion" + index
                    width: pane.width
                    symbol: "sdcard"
                    name: model.name
                    detail: Fmt.bytes(model.total - model.free)
                    action: Sources.layout.suggestAction(pane.count)
                    onAdd: Sources.addSource(model.url)
                }
            }

            Row {
                spacing: 10
                topPadding: 4
                Text {
                    objectName: "dropHint"
                    anchors.verticalCenter: addMenu.verticalCenter
                    visible: pane.count === 0 && Sources.detectedCards.count === 0
                    text: "插卡，或拖进来"
                    font: Theme.text(12)
                    color: Theme.faint
                }
                AddMenu {
                    id: addMenu
                    objectName: "sourceAddMenu"
                    volumes: Sources.layout.menuVolumes(Sources.volumes.rows, Sources.items.rows, Sources.destinations.rows)
                    onChoose: (url) => Sources.addSource(url)
                    onPick: {
                        Sources.pickFolder("选为素材卡", true, true, function(urls) {
                            for (const url of urls)
                                Sources.addSource(url)
                        })
                    }
                }
            }
        }
    }

    // A removed tile leaves as a picture of itself that shrinks to 0.9 as it fades (only fades
    // with reduce motion), so the tile itself goes at once and its name is never there twice.
    function removeTile(tile) {
        const id = tile.item.id
        if (pendingRemovals.indexOf(id) >= 0)
            return
        const at = tile.mapToItem(pane, 0, 0)
        const size = Qt.size(tile.width, tile.height)
        tile.enabled = false
        pendingRemovals = pendingRemovals.concat([id])
        const started = tile.grabToImage(function (result) {
            if (pendingRemovals.indexOf(id) < 0)
                return
            pendingRemovals = pendingRemovals.filter(p => p !== id)
            leavingTile.createObject(pane, { source: result.url, x: at.x, y: at.y,
                                             width: size.width, height: size.height })
            Sources.removeSource(id)
        })
        if (started) {
            removalWait.restart()
        } else {
            pendingRemovals = pendingRemovals.filter(p => p !== id)
            Sources.removeSource(id)
        }
    }
    // Sources asked away whose picture is still being taken. A window that is not drawn never
    // answers: they are removed anyway, without a picture.
    property var pendingRemovals: []
    Timer {
        id: removalWait
        interval: 150
        onTriggered: {
            const ids = pane.pendingRemovals
            pane.pendingRemovals = []
            for (const id of ids)
                Sources.removeSource(id)
        }
    }
    Component {
        id: leavingTile
        Image {
            id: picture
            objectName: "leavingTile"
            z: 1
            enabled: false
            cache: false
            Component.onCompleted: leave.start()
            ParallelAnimation {
                id: leave
                NumberAnimation {
                    target: picture; property: "scale"; to: Look.reduceMotion ? 1 : 0.9
                    duration: 250; easing.type: Easing.OutCubic
                }
                NumberAnimation {
                    target: picture; property: "opacity"; to: 0
                    duration: 250; easing.type: Easing.OutCubic
                }
                onFinished: picture.destroy()
            }
        }
    }

    // Every dropped URL goes to the model in order; it ignores what is not a folder.
    DropArea {
        objectName: "sourceDrop"
        anchors.fill: parent
        onDropped: (drop) => {
            for (const url of drop.urls)
                Sources.addSource(url)
            drop.accept(Qt.CopyAction)
        }
    }
}
