#pragma once

// Registers the C++ pieces the views use under `import Zelk` (the painted shapes and the
// names of the launch's and the greeting's steps, IntroPhase and GreetPhase) and sets the
// application's default font.
// Call once, after the QGuiApplication exists and before any QML is loaded.
void registerViewTypes();
