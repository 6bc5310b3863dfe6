import QtQuick
import QtQuick.Controls.Basic

// The quiet outlined button, 32 high: `tint` text on a faint chalk wash with a hairline border.
// `symbol` names a Symbol shown before the text; `tip` is the tooltip's text.
Button {
    id: control
    property color tint: Theme.chalk
    property color outline: Theme.line
    property string symbol
    property string tip

    font: Theme.text(12.5, Font.DemiBold)
    leftPadding: 14
    rightPadding: 14
    topPadding: 0
    bottomPadding: 0
    implicitHeight: 32
    // How the label gives way when the button is set narrower than its text.
    property int elide: Text.ElideNone
    implicitWidth: (symbol !== "" ? 12.5 + 5 : 0) + label.implicitWidth + leftPadding + rightPadding
    hoverEnabled: true
    Accessible.name: text
    ToolTip.text: tip
    ToolTip.visible: tip !== "" && hovered
    ToolTip.delay: 600

    contentItem: Row {
        spacing: 5
        Symbol {
            visible: control.symbol !== ""
            anchors.verticalCenter: parent.verticalCenter
            name: control.symbol
            size: 12.5
            color: control.tint
        }
        Text {
            id: label
            anchors.verticalCenter: parent.verticalCenter
            width: Math.max(0, Math.min(implicitWidth, control.availableWidth - (control.symbol !== "" ? 12.5 + 5 : 0)))
            text: control.text
            font: control.font
            color: control.tint
            elide: control.elide
        }
    }

    background: Item {
        Rectangle {
            anchors.fill: parent
            radius: 7
            color: Theme.alpha(Theme.chalk, control.down ? 0.14 : 0.07)
        }
        // Drawn over the wash, not instead of it.
        Rectangle {
            anchors.fill: parent
            radius: 7
            color: "transparent"
            border.width: 1
            border.color: control.outline
        }
    }
}
