import QtQuick
import QtQuick.Controls.Basic
import Zelk
import "../qml/components"
import "../settings"

// The project the copy goes into; pressing it asks for the project picker, switching.
Item {
    id: button
    objectName: "projectButton"
    // Shown as typed: the picker and the model decide what a name is.
    readonly property string name: copyChoices.projectName
    // What the button asks of the projects, handed in by the page.
    property QtObject projects
    readonly property var project: projects ? projects.project(copyChoices.projectName) : null
    readonly property bool shared: project !== undefined && project !== null && project.shared === true
    readonly property bool hover: mouse.containsMouse
    readonly property string accessibleName: "项目：" + name

    implicitWidth: Math.min(300, row.implicitWidth)
    implicitHeight: row.implicitHeight
    Accessible.role: Accessible.Button
    Accessible.name: accessibleName
    Accessible.description: "换项目"

    CopyChoicesForSetup { id: copyChoices }

    Row {
        id: row
        width: Math.min(implicitWidth, 300)
        topPadding: 6
        bottomPadding: 6
        spacing: 8
        Text {
            objectName: "projectButtonName"
            anchors.verticalCenter: parent.verticalCenter
            width: Math.min(implicitWidth, 300 - 40)
            text: button.name !== "" ? button.name : "选项目"
            font: Theme.text(18, Font.Bold)
            color: button.name !== "" ? Theme.chalk : Theme.faint
            elide: Text.ElideMiddle
            maximumLineCount: 1
        }
        Symbol {
            objectName: "projectSharedSymbol"
            anchors.verticalCenter: parent.verticalCenter
            visible: button.shared
            name: "person.2.fill"
            size: 10
            color: Theme.dim
            Accessible.name: "共享项目"
        }
        Symbol {
            anchors.verticalCenter: parent.verticalCenter
            name: "chevron.down"
            size: 10
            color: button.hover ? Theme.amber : Theme.dim
        }
    }
    Rectangle {
        objectName: "projectButtonUnderline"
        x: 0
        y: row.height - 1.5 + 4
        width: row.width
        height: 1.5
        color: button.hover ? Theme.alpha(Theme.amber, 0.6) : Theme.line
    }
    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: button.projects.switchProject()
    }
}
