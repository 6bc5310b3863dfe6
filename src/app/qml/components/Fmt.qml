pragma Singleton
import QtQuick
import Zelk

// Byte sizes, durations and dates as the engine writes them everywhere else.
QtObject {
    function bytes(n) {
        return Look.formats.bytes(n)
    }
    function hms(seconds) {
        return Look.formats.hms(seconds)
    }
    function dateTime(date) {
        return Look.formats.dateTime(date)
    }
}
