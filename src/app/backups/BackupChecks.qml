import QtQuick
import Zelk

// What the pages of other features may ask of the backups: verify a backup folder the user picks.
QtObject {
    function pickBackupToVerify() { Backups.pickBackupToVerify() }
}
