import QtQuick
import Zelk

// What a page of another feature may read and ask of the card history: how many records it
// holds, a report of the cards the page shows or of every card of their project, a record taken
// out of a project, a folder opened in the file manager, its own folder shown there.
QtObject {
    readonly property int recordCount: History.records.count

    function exportCards(title, cards) { History.exportReport(title, cards) }
    // An action, run as it is asked.
    signal exportProject(string project)
    onExportProject: project => History.exportReport(project, History.recordIds(project))
    function deleteFromProject(record, project) { History.deleteFromProject(record, project) }
    function openFolder(path) { History.openFolder(path) }
    function revealHistoryFolder() { History.revealHistoryFolder() }
}
