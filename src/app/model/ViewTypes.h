#pragma once

// Registers the C++ pieces the views use under `import Zelk` (the painted shapes and the
// singletons ViewRules, Symbols, Formatters,
// IntroPhase, GreetPhase, Greeting and Onboarding) and sets the application's default font.
// Call once, after the QGuiApplication exists and before any QML is loaded.
void registerViewTypes();
