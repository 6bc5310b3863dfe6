import QtQuick
import Zelk

// What the pages of other features may read and ask of the set-up's drives: the volumes listed
// and the cards inserted now, whether a card is still mounted (asked again whenever the volume list changes), eject it,
// show folders in the file manager, stop an automatic start that counts down, and how a
// project's drive that is plugged in but not mounted is tagged.
QtObject {
    // The volume list's length: a binding that reads it is asked again as drives come and go.
    readonly property int volumeCount: Sources.volumes.count
    readonly property var volumeRows: Sources.volumes.rows
    readonly property var detectedCards: Sources.detectedCards

    // A binding that asks is asked again whenever the volume list changes.
    function isVolume(url) { return (Sources.volumes.count, Sources.isVolume(url)) }
    function eject(url) { Sources.eject(url) }
    function reveal(paths) { Sources.revealInFileManager(paths) }
    function cancelAutomaticStart() { Sources.cancelAutomaticStart() }
    function missingDriveTag(plugged) { return Sources.layout.missingDriveTag(plugged) }
    function silentTag() { return Sources.layout.silentTag() }
    function silentAside(name) { return Sources.layout.silentAside(name) }
    function answers(row) { return Sources.layout.answers(row) }
}
