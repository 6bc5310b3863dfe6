/*
 * Loads Main.qml from ZELK_APP_QML_DIR on top of a model kept in a temporary folder, then checks
 * the window it yields. Settings, model, singleton and view types are in place before the engine
 * loads, and the QML warnings gathered on the way must come to none by the end.
 */
#include "model/AppModel.h"
#include "HistoryStore.h"
#include "platform/SettingsStore.h"

#include <QTemporaryDir>
#include "ViewTypes.h"

#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QtQml>

#include <gtest/gtest.h>

// Debian ships the QML modules in separate packages: a missing one only shows when the
// window is loaded, so the test loads it.
TEST(AppShell, OpensTheZelkWindowAtItsSizes)
{
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    QTemporaryDir home;
    SettingsStore settings(home.filePath(QStringLiteral("ZELK.json")));
    AppModel model(nullptr, std::make_shared<HistoryStore>(home.path()), &settings);
    // QML does not own this instance, so model is declared before the engine and outlives it.
    qmlRegisterSingletonInstance("Zelk", 1, 0, "App", &model);
    registerViewTypes();

    QQmlApplicationEngine engine;
    QStringList errors;
    QObject::connect(&engine, &QQmlApplicationEngine::warnings, [&](const QList<QQmlError> &list) {
        for (const QQmlError &e : list)
            errors << e.toString();
    });
    engine.load(QUrl::fromLocalFile(QStringLiteral(ZELK_APP_QML_DIR "/Main.qml")));
    // Stops here when nothing loaded, as first() below needs a non-empty list.
    ASSERT_EQ(engine.rootObjects().size(), 1) << errors.join(QLatin1Char('\n')).toStdString();

    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().first());
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->title(), QStringLiteral("ZELK"));
    EXPECT_EQ(window->width(), 1100);
    EXPECT_EQ(window->height(), 740);
    EXPECT_EQ(window->minimumWidth(), 980);
    EXPECT_EQ(window->minimumHeight(), 680);
    EXPECT_TRUE(errors.isEmpty()) << errors.join(QLatin1Char('\n')).toStdString();
}
