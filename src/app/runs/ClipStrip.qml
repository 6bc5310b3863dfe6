import QtQuick
import Zelk
import "../qml/components"

// Up to six clip thumbnails of a copied card in six equal 16:9 slots: the images of its first
// six thumbnails that load, in file order, then empty slots. One that can't be read leaves its
// place to nobody. Nothing at all when no image loads.
Item {
    id: root
    objectName: "clipStrip"
    property var record
    readonly property var names: recordText.clipThumbnails(record)
    property var loaded: []   // by name: whether its image came
    readonly property var shown: recordText.clipStrip(names, loaded)
    readonly property real slotWidth: Math.max(0, (width - 5 * 8) / 6)

    visible: shown.length > 0
    implicitHeight: visible ? slotWidth * 9 / 16 : 0
    Accessible.ignored: true

    onNamesChanged: loaded = names.map(() => false)

    RecordRules { id: recordText }

    // Each candidate is asked once, unseen; the slots show those that came.
    Repeater {
        model: root.names
        delegate: Image {
            required property string modelData
            required property int index
            visible: false
            source: "image://thumbs/" + encodeURIComponent(modelData)
            asynchronous: true
            cache: false
            sourceSize.width: 8
            onStatusChanged: {
                if (status !== Image.Ready && status !== Image.Error)
                    return
                const now = root.loaded.slice()
                now[index] = status === Image.Ready && implicitWidth > 0
                root.loaded = now
            }
        }
    }

    Row {
        spacing: 8
        Repeater {
            model: 6
            delegate: Item {
                id: slot
                required property int index
                readonly property string name: index < root.shown.length ? root.shown[index] : ""
                objectName: "clipSlot"
                width: root.slotWidth
                height: width * 9 / 16

                Item {
                    anchors.fill: parent
                    clip: true
                    visible: slot.name !== ""
                    Image {
                        objectName: "clipSlotImage"
                        anchors.fill: parent
                        source: slot.name === "" ? "" : "image://thumbs/" + encodeURIComponent(slot.name)
                        asynchronous: true
                        cache: false
                        fillMode: Image.PreserveAspectCrop
                    }
                }
                // Rounds the picture's corners as its outline does.
                CornerMask {
                    anchors.fill: parent
                    visible: slot.name !== ""
                    radius: 6
                    roundBottom: true
                }
                Rectangle {
                    anchors.fill: parent
                    visible: slot.name !== ""
                    radius: 6
                    color: "transparent"
                    border.width: 1
                    border.color: Theme.line
                }
            }
        }
    }
}
