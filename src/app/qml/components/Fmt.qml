pragma Singleton
import QtQuick
import Zelk

// Byte sizes, durations and dates as the engine writes them everywhere else.
QtObject {
    function bytes(n) {
        return App.formats.bytes(n)
    }
    function hms(seconds) {
        return App.formats.hms(seconds)
    }
    function dateTime(date) {
        return App.formats.dateTime(date)
    }
}
