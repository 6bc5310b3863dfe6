#include <QGuiApplication>
#include <QIcon>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QSessionManager>
#include <QtWebEngineQuick/qtwebenginequickglobal.h>

#include "AppShell.h"
#include "FeedbackKit.h"
#include "model/AppModel.h"
#include "model/QuitController.h"
#include "platform/CompletionNotifications.h"
#include "platform/QtTranslations.h"
#include "platform/QuitSignals.h"

int main(int argc, char *argv[])
{
    // The feedback window's web view needs this before the application object exists.
    FeedbackKit::prepareWebEngine();
    QtWebEngineQuick::initialize();
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("ZELK"));
    QGuiApplication::setOrganizationName(QStringLiteral("ZELK"));
    QGuiApplication::setDesktopFileName(QStringLiteral("zelk"));
    QGuiApplication::setWindowIcon(QIcon(QStringLiteral(":/images/app_icon.svg")));
    // Every way out goes through the quit check, closing the window included.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    installQtTranslations();

    CompletionNotifications::install();
    AppShell shell;
    AppModel &model = shell.model();

    QuitController *quit = model.quitCheck();
    // exit(), not quit(): quit() first asks every window to close, and the window's close is
    // itself a quit request.
    QObject::connect(quit, &QuitController::quitApproved, &app, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
    QuitSignals quitSignals;
    QObject::connect(&quitSignals, &QuitSignals::received, quit, [quit] { quit->request(); });
    QObject::connect(&app, &QGuiApplication::commitDataRequest, quit, [quit](QSessionManager &session) {
        if (quit->request() == QuitController::Answer::cancel && session.allowsInteraction())
            session.cancel();
    });

    model.setFeedbackOpener([] { FeedbackKit::showWindow(QStringLiteral("zelk")); });
    QObject::connect(&shell.engine(), &QQmlApplicationEngine::objectCreationFailed, &app,
                     [] { QCoreApplication::exit(1); }, Qt::QueuedConnection);
    if (!shell.load(QUrl(QStringLiteral("qrc:/qml/Main.qml"))))
        return 1;
    return app.exec();
}
