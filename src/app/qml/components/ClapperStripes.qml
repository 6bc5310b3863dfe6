import QtQuick
import Zelk

// The leaning chalk and ink bands of a clapperboard over the whole item; the caller sizes,
// rotates, clips and fades it.
ClapperStripesItem {
    ground: Theme.ink
    stripe: Theme.chalk
}
