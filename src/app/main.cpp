#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QtWebEngineQuick/qtwebenginequickglobal.h>
#include <QtQml>

#include "AppModel.h"
#include "ViewTypes.h"

int main(int argc, char *argv[])
{
    // The feedback window's web view needs this before the application object exists.
    QtWebEngineQuick::initialize();
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("ZELK"));
    QGuiApplication::setOrganizationName(QStringLiteral("ZELK"));
    QQuickStyle::setStyle(QStringLiteral("Basic"));

    AppModel model;
    qmlRegisterSingletonInstance("Zelk", 1, 0, "App", &model);
    registerViewTypes();

    QQmlApplicationEngine engine;
    QObject::connect(&engine, &QQmlApplicationEngine::objectCreationFailed, &app,
                     [] { QCoreApplication::exit(1); }, Qt::QueuedConnection);
    engine.load(QUrl(QStringLiteral("qrc:/qml/Main.qml")));
    return app.exec();
}
