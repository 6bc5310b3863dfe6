import QtQuick
import Zelk

// What the set-up page reads and asks of the projects, handed to it by the page that shows it:
// a project's entry and its drives not mounted now (a binding that asks is asked again as the
// book or the drives change), a project's folder checked or made on a drive, a folder added to
// the project, and the picker opened to switch projects.
QtObject {
    id: root
    // The answer of checkProjectFolder, a moment later.
    signal projectFolderChecked(url volume, bool exists)

    function project(name) { return (Projects.book.count, Projects.project(name)) }
    function missingDrives(project) { return (Projects.drivesShown, Projects.missingDrives(project)) }
    function checkProjectFolder(volume) { Projects.checkProjectFolder(volume) }
    function addProjectFolder(volume) { Projects.addProjectFolder(volume) }
    function addExistingProjectFolder(folder) { Projects.addExistingProjectFolder(folder) }
    function switchProject() { Projects.picker = { cards: [], switching: true } }

    property Connections relay: Connections {
        target: Projects
        ignoreUnknownSignals: true
        function onProjectFolderChecked(volume, exists) { root.projectFolderChecked(volume, exists) }
    }
}
