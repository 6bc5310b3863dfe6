#pragma once
// The application as the benchmarks that run its real window start it: a home of its own with
// an account signed in offline (nothing answers at the server's address, so uploads wait; no
// guide, no intro), and the window as main() loads it, shown, started and quiet.
#include "AppShell.h"
#include "account/AuthStore.h"
#include "model/AppModel.h"
#include "platform/SettingsStore.h"
#include "settings/CopySettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QQuickWindow>
#include <QTemporaryDir>

inline void signInOfflineAt(const QTemporaryDir &home)
{
    qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
    // The single-instance lock and socket live here: a launch of the program finds them.
    qputenv("XDG_RUNTIME_DIR", home.filePath(QStringLiteral("run")).toUtf8());
    QDir().mkpath(home.filePath(QStringLiteral("run")));
    QFile::setPermissions(home.filePath(QStringLiteral("run")), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("ZELK_SERVER", "http://127.0.0.1:9");
    SettingsStore settings;
    (void)settings.setData(AuthStore::kAccountKey, R"({"id":"u1","email":"dit@example.com","name":"林"})");
    (void)settings.setBool(QStringLiteral("onboardingDone"), true);
    (void)settings.setBool(QStringLiteral("introOn"), false);
}

// Null when Main.qml does not load.
inline QQuickWindow *openMainWindow(AppShell &shell)
{
    QQuickWindow *window = shell.load(QUrl::fromLocalFile(QStringLiteral(ZELK_APP_DIR "/qml/Main.qml")));
    if (!window)
        return nullptr;
    window->resize(1100, 740);
    window->show();
    QElapsedTimer clock;
    clock.start();
    while (!shell.model().isStarted() && clock.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    shell.model().settings()->setSoundOn(false);
    return window;
}
