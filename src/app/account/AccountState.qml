import QtQuick
import Zelk

// What the pages of other features may read and ask of the account: who is signed in, whether
// the app runs offline, signing out, and where updates come from.
QtObject {
    readonly property var account: App.auth ? App.auth.account : undefined
    readonly property string accountID: account ? account.id : ""
    readonly property bool offline: App.auth ? App.auth.offline : false

    function logout() { App.auth.logout() }
    function updateBase() { return App.auth.updateBase() }
}
