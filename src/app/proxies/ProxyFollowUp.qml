import QtQuick
import Zelk

// The proxies offered after a run, for the page that ends it: whether they wait to start, and
// starting or skipping them.
QtObject {
    readonly property var followUp: Proxies.followUp
    readonly property bool armed: followUp !== undefined && followUp !== null

    function begin() { Proxies.beginFollowUp() }
    function skip() { Proxies.skipFollowUp() }
}
