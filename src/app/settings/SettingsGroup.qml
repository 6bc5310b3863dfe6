import QtQuick
import "../qml/components"

// One titled panel of the settings page; its rows are separated by hairlines.
Column {
    id: group
    property string en
    property string zh
    default property alias rows: dividers.rows
    readonly property alias panel: dividers
    spacing: 10
    bottomPadding: 26
    Eyebrow { en: group.en; zh: group.zh; color: Theme.amber }
    Rectangle {
        width: group.width
        height: dividers.implicitHeight + 8
        radius: 12
        color: Theme.surface
        Dividers {
            id: dividers
            x: 18
            y: 4
            width: parent.width - 36
        }
    }
}
