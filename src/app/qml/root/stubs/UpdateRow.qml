import QtQuick
import "../../components"

// Placeholder until the real row lands.
Item {
    objectName: "updateRow"
    implicitHeight: 44
    Text { anchors.verticalCenter: parent.verticalCenter; text: "UpdateRow"; color: Theme.faint; font: Theme.text(13) }
}
