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
    qmlRegisterSingletonType<Look>("Zelk", 1, 0, "Look", [current](QQmlEngine *, QJSEngine *) -> QObject * {
        Look *look = current();
        QJSEngine::setObjectOwnership(look, QJSEngine::CppOwnership);
        return look;
    });
}

QObject *appPart(QQmlEngine *engine, const char *property)
{
    const int app = qmlTypeId("Zelk", 1, 0, "App");
    auto *front = engine->singletonInstance<QObject *>(app);
    QObject *part = front ? front->property(property).value<QObject *>() : nullptr;
    if (part)
        QJSEngine::setObjectOwnership(part, QJSEngine::CppOwnership);
    return part;
}
