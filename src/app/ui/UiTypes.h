#pragma once
#include <functional>

class Look;

// Registers the shared painted items and clocks (CardShapeItem, ClapperStripesItem,
// FlowStripesItem, FlowClock), the launch's StartupSequencer and the names of its steps
// (IntroPhase, GreetPhase) under `import Zelk`.
void registerUiTypes();

// Registers `Look` for the shared view pieces: each engine, when it first asks, gets the one
// `current()` gives then.
void registerLook(std::function<Look *()> current);
