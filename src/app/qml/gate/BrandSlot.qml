import QtQuick
import "../intro" as Intro

// The gate's place of the brand mark: the introduction layer draws the mark here.
Intro.BrandSlot {}
