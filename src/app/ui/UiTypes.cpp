#include "UiTypes.h"

#include "CardShape.h"
#include "ClapperStripes.h"
#include "FlowClock.h"
#include "FlowStripes.h"
#include "Intro.h"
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
