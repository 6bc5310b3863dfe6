pragma Singleton
import QtQuick
import Zelk

// Byte sizes, durations and dates as the engine writes them everywhere else.
QtObject {
    function bytes(n) {
        return Formatters.bytes(n)
    }
    function hms(seconds) {
        return Formatters.hms(seconds)
    }
    function dateTime(date) {
        return Formatters.dateTime(date)
    }
}
