/*
 * Builds the feedback page's address, shows the page in a QML window and rules on where that
 * window may navigate. showWindow() looks the app id up in a registry of open windows; on a miss
 * it prepares the web engine, registers the QML type and creates the window, handing over address
 * and storage path as initial properties. An event filter takes a closing window out of the
 * registry and deletes it once its views are idle. Registry and QML engine are process-wide state
 * without a lock, so the window calls belong on the main thread.
 */
#include "FeedbackKit.h"

#include "platform/SettingsStore.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFile>
#include <QGuiApplication>
#include <QHash>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLocale>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTimer>
#include <QUrlQuery>
#include <QUuid>
#include <QtQml>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// The entries are weak: a window deleted without being closed leaves a null pointer, which
// window() and showWindow() both take as none open.
QHash<QString, QPointer<QQuickWindow>> &windows()
{
    static QHash<QString, QPointer<QQuickWindow>> open;
    return open;
}

// Weak as well: an engine given to setEngine() stays its giver's, and once that is destroyed, or
// null was given, engine() makes one of its own.
QPointer<QQmlEngine> s_engine;

QQmlEngine &engine()
{
    if (!s_engine) {
        s_engine = new QQmlEngine(qApp);
        s_engine->setObjectName(u"feedbackEngine"_s);
    }
    return *s_engine;
}

void registerOnce()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    qmlRegisterType<FeedbackPolicy>("Zelk.Feedback", 1, 0, "FeedbackPolicy");
}

QUrl windowSource()
{
    // The installed app serves its views from the resources; a build tree's tests from the sources.
    const QString inResources = u":/feedback/FeedbackWindow.qml"_s;
    if (QFile::exists(inResources))
        return QUrl(u"qrc"_s + inResources);
    return QUrl::fromLocalFile(QStringLiteral(ZELK_APP_DIR "/feedback/FeedbackWindow.qml"));
}

// Takes the bare 36-character form in either case. Braces are refused, so deviceID() has to write
// its ids without them.
bool isUuid(const QString &text)
{
    static const QRegularExpression form(u"^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$"_s);
    return form.match(text).hasMatch();
}

void centre(QQuickWindow *window)
{
    const QScreen *screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    // On a 1920x1080 area at the origin, center() is (959, 539), so an 800x600 window goes to
    // (559, 239).
    window->setPosition(area.center() - QPoint(window->width() / 2, window->height() / 2));
}

// Closing (not hiding: a minimised window may be unmapped) drops the window from the registry.
class CloseWatch : public QObject {
public:
    // The window owns its watch, so m_window stays valid for as long as the filter and its timer
    // can run.
    CloseWatch(QString app, QQuickWindow *window) : QObject(window), m_app(std::move(app)), m_window(window) {}

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_window && event->type() == QEvent::Close) {
            // By now the app id may stand for a newer window, which has to keep its entry.
            if (windows().value(m_app) == m_window)
                windows().remove(m_app);
            // A view destroyed in the middle of a load calls back into its gone QML context
            // (Qt 6.4 crashes): each view stops itself as the window closes (FeedbackPage.qml);
            // the window goes once nothing loads any more.
            auto *poll = new QTimer(m_window);
            QObject::connect(poll, &QTimer::timeout, m_window, [this] {
                const QList<QObject *> all = views();
                // With no view found this holds at once, and the window goes at the first tick.
                // The timer may fire again before the deletion; a repeated deleteLater() does no
                // harm.
                if (std::none_of(all.begin(), all.end(), [](QObject *v) { return v->property("loading").toBool(); }))
                    m_window->deleteLater();
            });
            poll->start(50);
        }
        return false;
    }

private:
    // The page's web views hang below the window's items, not below its QObject.
    QList<QObject *> views() const
    {
        QList<QObject *> found;
        QList<QQuickItem *> pending{m_window->contentItem()};
        while (!pending.isEmpty()) {
            QQuickItem *item = pending.takeLast();
            // Must match the objectName of the web views in the QML: under another name they are
            // not found, and the window would be deleted in the middle of a load.
            if (item->objectName() == u"feedbackWeb")
                found << item;
            pending << item->childItems();
        }
        return found;
    }

    QString m_app;
    QQuickWindow *m_window;
};

} // namespace

FeedbackKit::Facts FeedbackKit::Facts::running(const QString &version, qint64 build)
{
    Facts f;
    f.version = version;
    // A build of 0 or less becomes empty text, which url() leaves out of the address.
    f.build = build > 0 ? QString::number(build) : QString();
    f.os = QSysInfo::productType() + u' ' + QSysInfo::productVersion();
    f.device = deviceID();
    f.languages = QLocale().uiLanguages();
    return f;
}

QString FeedbackKit::lang(const QStringList &languages)
{
    // Only the first language counts: "zh-Hans-CN" gives "zh", but "en-US" followed by "zh-CN"
    // gives "en".
    return !languages.isEmpty() && languages.first().toLower().startsWith(u"zh"_s) ? u"zh"_s : u"en"_s;
}

QString FeedbackKit::defaultTitle(const QStringList &languages)
{
    return lang(languages) == u"zh" ? u"反馈与建议"_s : u"Feedback"_s;
}

QUrl FeedbackKit::url(const QString &app, const QUrl &base, const Facts &facts)
{
    // Only scheme, host and port come from base; its path, query and user name are dropped.
    QUrl page;
    page.setScheme(base.scheme());
    page.setHost(base.host());
    page.setPort(base.port());
    page.setPath(u"/feedback"_s);

    QUrlQuery query;
    query.addQueryItem(u"embed"_s, u"1"_s);
    query.addQueryItem(u"app"_s, app);
    QString version = facts.version;
    if (!facts.build.isEmpty())
        version = version.isEmpty() ? facts.build : version + u" ("_s + facts.build + u')';
    if (!version.isEmpty())
        query.addQueryItem(u"version"_s, version);
    query.addQueryItem(u"platform"_s, facts.platform);
    query.addQueryItem(u"os"_s, facts.os);
    query.addQueryItem(u"device"_s, facts.device);
    query.addQueryItem(u"lang"_s, lang(facts.languages));
    // QUrlQuery leaves "+" as it is, and a server reads a bare "+" as a blank.
    QString encoded = query.toString(QUrl::FullyEncoded);
    // Done on the encoded text, where a "+" can only be a literal one: a blank is "%20" by now.
    encoded.replace(u'+', u"%2B"_s);
    page.setQuery(encoded, QUrl::StrictMode);
    return page;
}

QString FeedbackKit::deviceID()
{
    static const QString id = [] {
        SettingsStore settings;
        return deviceID(settings);
    }();
    return id;
}

QString FeedbackKit::deviceID(SettingsStore &settings)
{
    const QString key = u"qzFeedbackDeviceID"_s;
    // A missing or malformed value is replaced below. The result of storing the new id is passed
    // over: deviceID() keeps it for this process even when the write failed.
    if (const auto stored = settings.stringValue(key); stored && isUuid(*stored))
        return *stored;
    const QString fresh = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    (void)settings.setString(key, fresh);
    return fresh;
}

QString FeedbackKit::storagePath()
{
    // The generic location adds no application name, so the folder stays the same whatever name
    // the process sets.
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + u"/ZELK/WebEngine"_s;
}

void FeedbackKit::prepareWebEngine()
{
    // Qt's documented switch; an explicit setting of the user's stays as it is.
    if (::geteuid() == 0 && !qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
}

bool FeedbackKit::webEngineAvailable()
{
    // Where Qt looks: the variable alone when it is set, else its own folder, then the app's.
    auto runnable = [](const QString &path) {
        const QFileInfo f(path);
        // A folder can count as executable too, hence the test for a file.
        return f.isFile() && f.isExecutable();
    };
    if (qEnvironmentVariableIsSet("QTWEBENGINEPROCESS_PATH"))
        return runnable(qEnvironmentVariable("QTWEBENGINEPROCESS_PATH"));
    const QString name = u"/QtWebEngineProcess"_s;
    return runnable(QLibraryInfo::path(QLibraryInfo::LibraryExecutablesPath) + name)
        || runnable(QCoreApplication::applicationDirPath() + name);
}

// value() adds no entry for an unknown app id, as operator[] would.
QQuickWindow *FeedbackKit::window(const QString &app) { return windows().value(app); }

void FeedbackKit::setEngine(QQmlEngine *e) { s_engine = e; }

QQuickWindow *FeedbackKit::showWindow(const QString &app, const QUrl &base, const Facts &facts, const QString &title)
{
    // Adds an empty entry for a new app id, so the failure path below has to remove it again. The
    // reference dangles after that removal and must not be used.
    QPointer<QQuickWindow> &slot = windows()[app];
    if (!slot) {
        prepareWebEngine();
        registerOnce();
        // The window's own texts follow the current locale, while the page's language comes from
        // facts.languages.
        const QStringList languages = QLocale().uiLanguages();
        QQmlComponent component(&engine(), windowSource());
        QObject *made = component.createWithInitialProperties(
            {{u"title"_s, title.isEmpty() ? defaultTitle(languages) : title},
             {u"zh"_s, lang(languages) == u"zh"},
             {u"url"_s, url(app, base, facts)},
             {u"storagePath"_s, storagePath()}});
        for (const QQmlError &e : component.errors())
            qWarning().noquote() << e.toString();
        auto *window = qobject_cast<QQuickWindow *>(made);
        if (!window) {
            // Reached with null when the QML did not load, or with an object whose root is no
            // window; deleting null does nothing.
            delete made;
            windows().remove(app);
            return nullptr;
        }
        centre(window);
        // Closing drops the window and its page; the next call makes a fresh one.
        window->installEventFilter(new CloseWatch(app, window));
        slot = window;
    }
    // A window that was already open keeps its page and title: base, facts and title count only
    // when one is made.
    QQuickWindow *window = slot;
    window->show();
    // Clears the minimised flag alone, so a maximised window comes back maximised.
    window->setWindowStates(window->windowStates() & ~Qt::WindowMinimized);
    window->raise();
    window->requestActivate();
    return window;
}

bool FeedbackPolicy::isOutsideScheme(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == u"https" || scheme == u"http" || scheme == u"mailto";
}

FeedbackPolicy::Decision FeedbackPolicy::decide(const QUrl &page, const QUrl &target, bool linkClick, bool mainFrame,
                                                std::optional<QUrl> *openOutside)
{
    if (target.isEmpty())
        return Cancel;
    // Compared as written, absent parts included: only the query and the fragment may differ.
    if (target.scheme() == page.scheme() && target.host() == page.host() && target.port() == page.port() &&
        target.path() == page.path())
        return Allow;
    if (linkClick) {
        // A clicked link of another scheme, such as "file", is cancelled with nothing opened.
        // *openOutside is written only here, so the caller has to start with it empty.
        if (openOutside && isOutsideScheme(target))
            *openOutside = target;
        return Cancel;
    }
    // What remains was not clicked, such as a redirect: in the main frame it would replace the
    // page itself, in a sub-frame it is just dropped.
    return mainFrame ? Fail : Cancel;
}

int FeedbackPolicy::navigate(const QUrl &page, const QUrl &target, bool linkClick, bool mainFrame) const
{
    std::optional<QUrl> outside;
    const Decision d = decide(page, target, linkClick, mainFrame, &outside);
    // The decision stands even if the desktop could not open the address.
    if (outside)
        openOutside(*outside);
    return d;
}

bool FeedbackPolicy::openOutside(const QUrl &url) const
{
    // Asked again because QML can call this directly; a refused scheme never reaches the desktop.
    return isOutsideScheme(url) && QDesktopServices::openUrl(url);
}
