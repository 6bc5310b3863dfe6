import QtQuick
import Zelk

// What the settings page reads and asks of the remembered backup places, handed to it by the page
// that shows it: the places, how each is named and whether its drive answers, adding those the
// user picks, and removing one.
QtObject {
    readonly property var destinations: Sources.destinations
    readonly property string silentTag: Sources.layout.silentTag()

    // Bindings that ask are asked again as places and drives come and go.
    function shownName(url) { return Sources.layout.placeName(url, Sources.destinations.rows, Sources.volumes.rows) }
    function answers(url) { return Sources.volumeAnswers(url, Sources.volumes.rows) }

    function pickAndAdd() {
        Sources.pickFolder("选为备份位置", true, true, function(folders) {
            for (let i = 0; i < folders.length; ++i)
                Sources.addDestination(folders[i])
        }, Sources.backupChooserStart())
    }
    function remove(url) { Sources.removeDestination(url) }
}
