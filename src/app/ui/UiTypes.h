#pragma once
#include <functional>

class Look;
class QObject;
class QQmlEngine;

// Registers the shared painted items and clocks (CardShapeItem, ClapperStripesItem,
// FlowStripesItem, FlowClock), the launch's StartupSequencer and the names of its steps
// (IntroPhase, GreetPhase) under `import Zelk`.
void registerUiTypes();

// Registers `Look` for the shared view pieces: each engine, when it first asks, gets the one
// `current()` gives then.
void registerLook(std::function<Look *()> current);

// A feature's singleton for its own views (`Proxies.batches`): the object the engine's `App`
// holds under `property` (`App.proxies`), so a view names the feature it belongs to and still
// reads the one object the front holds there, a test's stand-in included. Null without `App`.
QObject *appPart(QQmlEngine *engine, const char *property);
