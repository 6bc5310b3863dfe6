#include "ViewTypes.h"

#include "CardShape.h"
#include "ClapperStripes.h"
#include "CopyFlow.h"
#include "FilmGate.h"
#include "Formatters.h"
#include "RecordRules.h"
#include "backups/VerificationSession.h"
#include "SetupLayout.h"
#include "StartupSequencer.h"
#include "Intro.h"
#include "Onboarding.h"
#include "ProjectRules.h"
#include "Symbols.h"
#include "ViewRules.h"
#include "account/GateForm.h"
#include "preview/PreviewClip.h"
#include "projects/ProjectEntries.h"

#include <QFont>
#include <QGuiApplication>
#include <QtQml>

void registerViewTypes()
{
    const char *uri = "Zelk";
    qmlRegisterType<CardShapeItem>(uri, 1, 0, "CardShapeItem");
    qmlRegisterType<ClapperStripesItem>(uri, 1, 0, "ClapperStripesItem");
    qmlRegisterSingletonType<ViewRules>(uri, 1, 0, "ViewRules", [](QQmlEngine *, QJSEngine *) { return new ViewRules; });
    qmlRegisterSingletonType<Symbols>(uri, 1, 0, "Symbols", [](QQmlEngine *, QJSEngine *) { return new Symbols; });
    qmlRegisterSingletonType<Formatters>(uri, 1, 0, "Formatters", [](QQmlEngine *, QJSEngine *) { return new Formatters; });
    registerGateTypes();
    qmlRegisterSingletonType<RecordRules>(uri, 1, 0, "RecordRules", [](QQmlEngine *, QJSEngine *) { return new RecordRules; });
    qmlRegisterType<VerificationSession>(uri, 1, 0, "VerificationSession");
    qmlRegisterType<FlowClock>(uri, 1, 0, "FlowClock");
    qmlRegisterType<CopyFlowLanesItem>(uri, 1, 0, "CopyFlowLanesItem");
    qmlRegisterType<FlowStripesItem>(uri, 1, 0, "FlowStripesItem");
    qmlRegisterType<RunFlow>(uri, 1, 0, "RunFlow");
    qmlRegisterType<FlowPlateItem>(uri, 1, 0, "FlowPlateItem");
    qmlRegisterType<FilmGateItem>(uri, 1, 0, "FilmGateItem");
    qmlRegisterType<ProjectEntries>(uri, 1, 0, "ProjectEntries");
    registerProjectTypes();
    qmlRegisterType<StartupSequencer>(uri, 1, 0, "StartupSequencer");
    qmlRegisterSingletonType<IntroPhaseNames>(uri, 1, 0, "IntroPhase", [](QQmlEngine *, QJSEngine *) { return new IntroPhaseNames; });
    qmlRegisterSingletonType<GreetPhaseNames>(uri, 1, 0, "GreetPhase", [](QQmlEngine *, QJSEngine *) { return new GreetPhaseNames; });
    qmlRegisterSingletonType<Greeting>(uri, 1, 0, "Greeting", [](QQmlEngine *, QJSEngine *) { return new Greeting; });
    // One per engine, on the settings file at its default place.
    qmlRegisterSingletonType<Onboarding>(uri, 1, 0, "Onboarding", [](QQmlEngine *, QJSEngine *) { return new Onboarding; });
    registerPreviewTypes();
    qmlRegisterSingletonType<SetupLayout>(uri, 1, 0, "SetupLayout", [](QQmlEngine *, QJSEngine *) { return new SetupLayout; });

    // Text that sets no family of its own is Chinese-capable too.
    QFont font(QStringLiteral("Noto Sans CJK SC"));
    font.setPixelSize(13);
    QGuiApplication::setFont(font);
}
