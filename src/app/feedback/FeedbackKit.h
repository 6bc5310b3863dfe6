#pragma once
// The feedback window: the account server's feedback page in a window of its own, at most one
// window per app id. The page's address carries what the page needs to know about this copy
// of the app; the navigation rule keeps the window on that page and sends links outside. The
// server and the app's version come from whoever opens the window.
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

class QQmlEngine;
class QQuickWindow;
class SettingsStore;

class FeedbackKit {
public:
    FeedbackKit() = delete;

    // What the page address says about the running app.
    struct Facts {
        QString version, build;      // either may be empty
        QString platform = QStringLiteral("linux");
        QString os;                  // "debian 12"
        QString device;
        QStringList languages;       // preferred UI languages, first first
        // This system and this user's, with the app's version and build (0: none).
        static Facts running(const QString &version, qint64 build);
    };

    static QUrl url(const QString &app, const QUrl &base, const Facts &facts);
    // "zh" when the first language starts with "zh" in any case, else "en".
    static QString lang(const QStringList &languages);
    static QString defaultTitle(const QStringList &languages);

    // The anonymous id under qzFeedbackDeviceID: a stored UUID of either case as stored, else a
    // new upper-case UUID, stored. Once per process for the app's own settings.
    static QString deviceID();
    static QString deviceID(SettingsStore &settings);

    // Where the window's WebEngine profile keeps cookies and site data between launches.
    static QString storagePath();

    // Before the web engine starts (it reads this once): as root Chromium's sandbox refuses to
    // run and takes the whole process with it, so the engine runs without it there. Main thread.
    static void prepareWebEngine();
    // Whether the web engine can start here: its helper program is where Qt looks for it.
    // Without it, making a web view ends the process.
    static bool webEngineAvailable();

    // Opens the window of `app` on the page of the server at base for facts, or shows, restores
    // and raises the open one. Main thread only.
    static QQuickWindow *showWindow(const QString &app, const QUrl &base, const Facts &facts,
                                    const QString &title = {});
    static QQuickWindow *window(const QString &app);
    // The engine the windows are made in; none: one of the kit's own, made on first use.
    static void setEngine(QQmlEngine *engine);
};

// The view's handlers ask this for every navigation, and it opens outside what leaves the page.
// Registered for QML as Zelk.Feedback / FeedbackPolicy.
class FeedbackPolicy : public QObject {
    Q_OBJECT
public:
    enum Decision { Allow, Cancel, Fail };
    Q_ENUM(Decision)

    using QObject::QObject;

    // Same scheme, host, port and path as the page: allow. Else a link click: open it outside
    // when it is http, https or mailto, and cancel. Else the main frame: fail; a sub-frame: cancel.
    static Decision decide(const QUrl &page, const QUrl &target, bool linkClick, bool mainFrame,
                           std::optional<QUrl> *openOutside = nullptr);
    Q_INVOKABLE int navigate(const QUrl &page, const QUrl &target, bool linkClick, bool mainFrame) const;
    Q_INVOKABLE bool engineAvailable() const { return FeedbackKit::webEngineAvailable(); }
    // Opens http, https and mailto addresses in the user's default application; false for others.
    Q_INVOKABLE bool openOutside(const QUrl &url) const;
    static bool isOutsideScheme(const QUrl &url);
};
