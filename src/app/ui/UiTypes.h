#pragma once
#include <QString>
#include <QStringList>
#include <QtQml/qqml.h>

#include <functional>

class Look;
class QObject;
class QQmlEngine;

// Registers the shared painted items and clocks (CardShapeItem, ClapperStripesItem,
// FlowStripesItem, FlowClock), the launch's StartupSequencer and the names of its steps
// (IntroPhase, GreetPhase) under `import Zelk`.
void registerUiTypes();

// Registers `Look` for every view: each engine, when it first asks, gets the one `current()`
// gives then.
void registerLook(std::function<Look *()> current);

// The name of the one property of `front` (its own or inherited) whose type is `part`; empty, and
// why in `why`, where there is none or several.
QString appPartProperty(const QMetaObject &front, const QMetaObject &part, QString *why = nullptr);
// What each part registered so far finds in `front`: one line for each held in no property or in several.
QStringList appPartsUnheld(const QMetaObject &front);
// The class the views' `App` is written for: each part's property is named by its type there and
// read by that name from the `App` an engine has, a test's or a benchmark's stand-in included.
// Until it is set, by the type in that `App` itself.
void setAppFront(const QMetaObject &front);
// What registerAppPart() keeps of each part and gives the engine: the object of the engine's `App`
// in its property of type `part`.
void noteAppPart(const QMetaObject &part);
QObject *appPart(QQmlEngine *engine, const QMetaObject &part);

// A feature's singleton for its own views (`Proxies.batches`), registered under `import Zelk` as
// `name`: the object the engine's `App` holds in the front's one property of type T
// (`App.proxies`), so a view names the feature it belongs to and still reads the one object the
// front holds there, a test's stand-in included. Null without `App`. The property is found by its
// type, never by a name written twice: a front with no property of type T, or several, stops the
// program naming T (appPartsUnheld() at the start, or the engine's first ask).
template <class T>
void registerAppPart(const char *name)
{
    noteAppPart(T::staticMetaObject);
    qmlRegisterSingletonType<T>("Zelk", 1, 0, name,
                                [](QQmlEngine *engine, QJSEngine *) { return appPart(engine, T::staticMetaObject); });
}
