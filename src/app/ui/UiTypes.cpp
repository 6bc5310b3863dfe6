/*
 * Registers the shared QML types and singletons under the module name Zelk, and finds the object
 * that an engine's App holds for one feature. noteAppPart() collects the classes; when an engine
 * asks for one, appPart() fetches that engine's App, picks the property by its type in the class
 * given to setAppFront(), and reads it by name from the live object. The list and the front
 * pointer serve the whole process without a lock, so they must be set before an engine asks.
 */
#include "UiTypes.h"

#include "CardShape.h"
#include "ClapperStripes.h"
#include "FlowClock.h"
#include "FlowStripes.h"
#include "Intro.h"
#include "Look.h"
#include "StartupSequencer.h"

#include <QtQml>

void registerUiTypes()
{
    const char *uri = "Zelk";
    qmlRegisterType<CardShapeItem>(uri, 1, 0, "CardShapeItem");
    qmlRegisterType<ClapperStripesItem>(uri, 1, 0, "ClapperStripesItem");
    qmlRegisterType<FlowClock>(uri, 1, 0, "FlowClock");
    qmlRegisterType<FlowStripesItem>(uri, 1, 0, "FlowStripesItem");
    qmlRegisterType<StartupSequencer>(uri, 1, 0, "StartupSequencer");
    qmlRegisterUncreatableType<IntroPhaseNames>(uri, 1, 0, "IntroPhase", QStringLiteral("only the names of the launch's steps"));
    qmlRegisterUncreatableType<GreetPhaseNames>(uri, 1, 0, "GreetPhase", QStringLiteral("only the names of the greeting's steps"));
}

void registerLook(std::function<Look *()> current)
{
    // current() runs at the engine's first request, not at registration. An engine deletes the
    // singletons it owns, so the object is marked as owned by C++ and outlives an engine that goes
    // away.
    qmlRegisterSingletonType<Look>("Zelk", 1, 0, "Look", [current](QQmlEngine *, QJSEngine *) -> QObject * {
        Look *look = current();
        QJSEngine::setObjectOwnership(look, QJSEngine::CppOwnership);
        return look;
    });
}

namespace {

// The parts registered, in order, and the front's class; the main thread sets them all before
// an engine asks.
QList<const QMetaObject *> &notedParts()
{
    static QList<const QMetaObject *> parts;
    return parts;
}
const QMetaObject *s_front = nullptr;

} // namespace

void noteAppPart(const QMetaObject &part)
{
    // Classes are compared by address, so registering the same one twice keeps one entry.
    if (!notedParts().contains(&part))
        notedParts() << &part;
}

QString appPartProperty(const QMetaObject &front, const QMetaObject &part, QString *why)
{
    // A subclass may give a property of the same name again (a test's stand-in): one name counts once.
    QStringList names;
    // The count includes inherited properties. The match is exact: a property typed as a base or
    // subclass of the part does not count.
    for (int i = 0; i < front.propertyCount(); ++i) {
        const QMetaProperty property = front.property(i);
        if (property.metaType().metaObject() == &part && !names.contains(QLatin1String(property.name())))
            names << QLatin1String(property.name());
    }
    if (names.size() == 1)
        return names.first();
    if (why)
        *why = QStringLiteral("%1 holds %2 %3").arg(QLatin1String(front.className()), QLatin1String(part.className()),
                                                    names.isEmpty() ? QStringLiteral("in no property")
                                                                    : QStringLiteral("in several: ") + names.join(QStringLiteral(", ")));
    return {};
}

QStringList appPartsUnheld(const QMetaObject &front)
{
    QStringList unheld;
    for (const QMetaObject *part : std::as_const(notedParts())) {
        QString why;
        if (appPartProperty(front, *part, &why).isEmpty())
            unheld << why;
    }
    return unheld;
}

void setAppFront(const QMetaObject &front) { s_front = &front; }

QObject *appPart(QQmlEngine *engine, const QMetaObject &part)
{
    const int app = qmlTypeId("Zelk", 1, 0, "App");
    auto *front = engine->singletonInstance<QObject *>(app);
    if (!front)
        return nullptr;
    QString why;
    const QString property = appPartProperty(s_front ? *s_front : *front->metaObject(), part, &why);
    if (property.isEmpty())
        qFatal("the views' singleton of %s: %s", part.className(), qPrintable(why));
    QObject *held = front->property(property.toLatin1().constData()).value<QObject *>();
    // Without this the engine would delete, at its end, an object it was only lent.
    if (held)
        QJSEngine::setObjectOwnership(held, QJSEngine::CppOwnership);
    return held;
}
