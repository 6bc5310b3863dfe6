#pragma once
// The application as the program puts it together: the settings, the login state and the
// history store in the user's places, the model over them, the thumbnails' folder, the `App`
// singleton and the view types, the updater and the window's start-up services, then the
// window from Main.qml. The model starts once the window's first frame is on screen. The
// program and the benchmarks of the application build it only through this.
#include <QUrl>

#include <memory>

class AppModel;
class QQmlApplicationEngine;
class QQuickWindow;
class QWindow;

class AppShell {
public:
    AppShell();
    ~AppShell();
    AppShell(const AppShell &) = delete;
    AppShell &operator=(const AppShell &) = delete;

    AppModel &model();
    QQmlApplicationEngine &engine();
    // The window of `mainQml`, or null when it did not load.
    QQuickWindow *load(const QUrl &mainQml);
    // A hand-over from a second launch: the window comes forward, out of the task bar when
    // minimised, and stays maximised or full-screen when it was.
    static void bringForward(QWindow &window);

private:
    struct Parts;
    std::unique_ptr<Parts> m_parts;
};
