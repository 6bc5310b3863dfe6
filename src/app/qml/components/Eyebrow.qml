import QtQuick

// An English caption in `color`, then its Chinese one in dim, on one baseline.
Item {
    id: root
    property string en
    property string zh
    property color color: Theme.chalk

    implicitWidth: zhText.x + zhText.implicitWidth
    implicitHeight: Math.max(enText.implicitHeight, zhText.y + zhText.implicitHeight)

    Text {
        id: enText
        objectName: "eyebrowEn"
        text: root.en
        font: Theme.figure(15, 1.6)
        color: root.color
    }
    Text {
        id: zhText
        objectName: "eyebrowZh"
        x: enText.implicitWidth + 6
        anchors.baseline: enText.baseline
        text: root.zh
        font: Theme.text(11, Font.Medium)
        color: Theme.dim
    }
}
