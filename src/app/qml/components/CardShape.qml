import QtQuick
import Zelk

// A memory card's outline over the item: three rounded corners of radius `r` and a 45° cut of
// `cut` at the top right, filled with `fillColor` and stroked inside with `strokeColor`.
CardShapeItem {
    cut: 24
    r: 3.5
    fillColor: Theme.chalk
    strokeColor: "transparent"
    strokeWidth: 0
}
