#pragma once

// Registers the shared painted items and clocks (CardShapeItem, ClapperStripesItem,
// FlowStripesItem, FlowClock), the launch's StartupSequencer and the names of its steps
// (IntroPhase, GreetPhase) under `import Zelk`.
void registerUiTypes();
