import QtQuick
import Zelk

// What the pages of other features may read of the proxies: whether any proxy work runs or waits,
// and whether a card's proxies are being made.
QtObject {
    readonly property bool hasWork: Proxies.hasWork
    readonly property var jobs: Proxies.jobs

    function isProxying(recordId) { return jobs !== undefined && jobs !== null && jobs[recordId] !== undefined }
}
