import QtQml
import Zelk

// Tells the model that `name` is up while `up` holds, and that it is gone when this object
// goes: no shortcut of the page below and no automatic start acts under it.
QtObject {
    property string name
    property bool up: false
    property bool registered: false

    function sync() {
        if (up && !registered) {
            registered = true
            Look.modalOpened(name)
        } else if (!up && registered) {
            registered = false
            Look.modalClosed(name)
        }
    }
    onUpChanged: sync()
    Component.onCompleted: sync()
    Component.onDestruction: {
        if (registered)
            Look.modalClosed(name)
    }
}
