import QtQuick
import QtQuick.Controls.Basic
import Zelk
import "../components"

// The project the copy goes into; pressing it asks for the project picker, switching.
Item {
    id: button
    objectName: "projectButton"
    readonly property string name: App.projectName.trim()
    readonly property var project: (App.projectBook, App.project(App.projectName))
    readonly property bool shared: project !== undefined && project !== null && project.shared === true
    readonly property bool hover: mouse.containsMouse
    readonly property string accessibleName: "项目：" + name

    implicitWidth: Math.min(300, row.implicitWidth)
    implicitHeight: 32
    Accessible.role: Accessible.Button
    Accessible.name: accessibleName
    Accessible.description: "换项目"

    Row {
        id: row
        anchors.verticalCenter: parent.verticalCenter
        width: Math.min(implicitWidth, 300)
        spacing: 6
        Text {
            objectName: "projectButtonName"
            anchors.verticalCenter: parent.verticalCenter
            width: Math.min(implicitWidth, 300 - 40)
            text: button.name !== "" ? button.name : "选项目"
            font: Theme.text(14, Font.DemiBold)
            color: button.name !== "" ? Theme.chalk : Theme.faint
            elide: Text.ElideMiddle
        }
        Symbol {
            objectName: "projectSharedSymbol"
            anchors.verticalCenter: parent.verticalCenter
            visible: button.shared
            name: "person.2.fill"
            size: 13
            color: Theme.dim
        }
        Symbol {
            anchors.verticalCenter: parent.verticalCenter
            name: "chevron.down"
            size: 11
            color: button.hover ? Theme.amber : Theme.dim
        }
    }
    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: App.projectPicker = { cards: [], switching: true }
    }
}
