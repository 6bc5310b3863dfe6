import QtQuick
import Zelk

// What the set-up page reads and changes of the settings: the project the cards go into, strict
// checking, this copy's proxy choice, how the backup folders are laid out and how many cards
// copy at once.
QtObject {
    readonly property string projectName: Settings.projectName
    readonly property bool strict: Settings.strict
    readonly property var setupProxy: Settings.setupProxy
    readonly property string backupFolderStructure: Settings.backupFolderStructure
    readonly property int simultaneousCards: Settings.simultaneousCards

    function setStrict(on) { Settings.strict = on }
    function setSetupProxy(choice) { Settings.setupProxy = choice }
}
