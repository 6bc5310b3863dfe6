#include "ViewTypes.h"

#include "CardShape.h"
#include "ClapperStripes.h"
#include "runs/CopyFlow.h"
#include "ui/FlowClock.h"
#include "FilmGate.h"
#include "backups/VerificationSession.h"
#include "StartupSequencer.h"
#include "Intro.h"
#include "ProjectRules.h"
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
    registerGateTypes();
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
    qmlRegisterUncreatableType<IntroPhaseNames>(uri, 1, 0, "IntroPhase", QStringLiteral("only the names of the launch's steps"));
    qmlRegisterUncreatableType<GreetPhaseNames>(uri, 1, 0, "GreetPhase", QStringLiteral("only the names of the greeting's steps"));
    registerPreviewTypes();

    // Text that sets no family of its own is Chinese-capable too.
    QFont font(QStringLiteral("Noto Sans CJK SC"));
    font.setPixelSize(13);
    QGuiApplication::setFont(font);
}
