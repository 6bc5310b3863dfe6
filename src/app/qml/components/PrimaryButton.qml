import QtQuick
import QtQuick.Controls.Basic

// The filled amber call to action, 44 high. Disabled it turns faint on raised, pressed or not.
// `symbol` names a Symbol shown before the text; `tip` is the tooltip's text.
Button {
    id: control
    property string symbol
    property string tip

    font: Theme.text(15, Font.Bold)
    leftPadding: 26
    rightPadding: 26
    topPadding: 0
    bottomPadding: 0
    implicitHeight: 44
    implicitWidth: contentItem.implicitWidth + leftPadding + rightPadding
    hoverEnabled: true
    Accessible.name: text
    ToolTip.text: tip
    ToolTip.visible: tip !== "" && hovered
    ToolTip.delay: 600

    readonly property color ink: enabled ? Theme.cardInk : Theme.faint

    contentItem: Row {
        spacing: 6
        Symbol {
            visible: control.symbol !== ""
            anchors.verticalCenter: parent.verticalCenter
            name: control.symbol
            size: 15
            color: control.ink
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: control.text
            font: control.font
            color: control.ink
        }
    }

    background: Rectangle {
        radius: 8
        color: control.enabled ? Theme.amber : Theme.raised
        opacity: control.enabled && control.down ? 0.8 : 1
    }
}
