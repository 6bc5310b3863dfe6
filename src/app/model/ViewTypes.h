#pragma once

// Has every feature register the C++ pieces its views use under `import Zelk` and sets the
// application's default font. A feature's singleton the front holds no object for stops the
// program here, named.
// Call once, after the QGuiApplication exists and before any QML is loaded.
void registerViewTypes();
