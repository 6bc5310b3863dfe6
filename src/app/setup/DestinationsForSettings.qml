import QtQuick
import Zelk

// What the settings page reads and asks of the remembered backup places, handed to it by the page
// that shows it: the places, adding those the user picks, and removing one.
QtObject {
    readonly property var destinations: Sources.destinations

    function pickAndAdd() {
        Sources.pickFolder("选为备份位置", true, true, function(folders) {
            for (let i = 0; i < folders.length; ++i)
                Sources.addDestination(folders[i])
        }, Sources.backupChooserStart())
    }
    function remove(url) { Sources.removeDestination(url) }
}
