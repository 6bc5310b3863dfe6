pragma Singleton
import QtQuick

// Where the brand mark and the greeting land: each BrandSlot and GreetingTitle publishes its
// item here while it exists, the latest one winning. The root view maps `brand` and `greet`
// into its own space at every layout change and hands the layers the rects.
QtObject {
    property Item brand: null
    property Item greet: null

    property var brands: []
    property var greets: []

    function publish(kind, item) {
        const list = (kind === "brand" ? brands : greets).filter(i => i !== item).concat([item])
        set(kind, list)
    }
    function withdraw(kind, item) {
        set(kind, (kind === "brand" ? brands : greets).filter(i => i !== item))
    }
    function set(kind, list) {
        const last = list.length > 0 ? list[list.length - 1] : null
        if (kind === "brand") {
            brands = list
            brand = last
        } else {
            greets = list
            greet = last
        }
    }
}
