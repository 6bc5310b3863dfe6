#pragma once
// Views under test: loads the real Main.qml, one view file, or a page of QML text, headless on
// the software scene graph, with `App` bound to the real AppModel (or a FakeAppModel whose features
// the test fills by hand). It drives the window with QtTest and reads what is shown.
//
// Every QML warning (ReferenceError, TypeError, binding loop, missing module, console.warn)
// fails the running test when the harness goes away, unless the test took it with
// takeWarnings(). Reduce motion is on unless the test turns it off; the time zone is UTC+8;
// Qt's own texts are Chinese, as in the app.
//
//   QmlHarness h;
//   h.loadComponent("qml/components/PrimaryButton.qml", {{"objectName", "go"}, {"text", "开始拷卡"}});
//   h.click("go");
//   EXPECT_SOON(h.app().alert().isEmpty());
//   h.saveScreen("start");                    // build/screens/start.png
#include "model/AppModel.h"
#include "TimeZoneScope.h"

#include <QColor>
#include <QImage>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariantMap>
#include <QtTest/QTest>

#include <memory>

class SettingsStore;
#include <optional>

// Waits for an end state, never for frames: `cond` is polled with events processed for up to 15 s, which a loaded machine needs.
#define EXPECT_SOON(cond) EXPECT_TRUE(QTest::qWaitFor([&] { return bool(cond); }, 15000)) << #cond
#define ASSERT_SOON(cond) ASSERT_TRUE(QTest::qWaitFor([&] { return bool(cond); }, 15000)) << #cond

class AuthStore;
class SettingsStore;

class QmlHarness {
public:
    static constexpr int kWidth = 1100, kHeight = 740;

    // `app` stands in for the model (a FakeAppModel); by default the harness makes a real AppModel.
    // Clip thumbnails come from `thumbnails` (none: no folder).
    explicit QmlHarness(AppModel *app = nullptr, const QString &thumbnails = {});
    // A real AppModel of its own, on these services.
    explicit QmlHarness(AppServices services);
    ~QmlHarness();
    QmlHarness(const QmlHarness &) = delete;
    QmlHarness &operator=(const QmlHarness &) = delete;

    AppModel &app() { return *m_app; }
    // The settings file of the model the harness made; empty for one handed in.
    QString settingsPath() const;
    // Windows draw on the software scene graph unless, before the first harness of the
    // process, a test on a real display asks for Qt Quick's default one.
    static void drawOnTheDefaultBackend();
    // Motion is off (reduce motion on) unless a test turns it on to see the motion itself.
    void setMotion(bool on) { m_app->setReduceMotion(!on); }
    QQmlEngine &engine() { return *m_engine; }
    QQuickWindow *window() const { return m_window; }

    // Each load closes what the harness showed before.
    // The application's window as the app starts it; null (with the errors as warnings) on failure.
    QQuickWindow *loadMain();
    // One view file, relative to src/app ("qml/components/Stamp.qml"), with initial property
    // values, in a kWidth × kHeight test window on Theme.ink.
    QQuickItem *loadComponent(const QString &file, const QVariantMap &properties = {});
    // QML text read as if it were a file in src/app (so `import "qml/components"` works), in
    // the test window. Its root item fills the window when it sets no size of its own.
    QQuickItem *loadPage(const QByteArray &qml);

    // A window that the code under test made in this harness's engine (engine()): found,
    // clicked and grabbed like a loaded one, and left to its maker to close.
    void attach(QQuickWindow *window);

    // Items by objectName, anywhere under the loaded root; a missing name fails the test.
    QObject *find(const QString &objectName) const;
    QQuickItem *item(const QString &objectName) const;
    QQuickItem *item(QQuickItem *within, const QString &objectName) const;
    // Every visible item of that name in the window (none below a hidden one), in tree order.
    QList<QQuickItem *> visibleItems(const QString &objectName) const;
    // Every item of that name in the window, shown or not, in tree order.
    QList<QQuickItem *> allItems(const QString &objectName) const;

    // Whether the item is drawn whole where a click at its centre lands: it and every item
    // above it visible, enabled and opaque, that point in the window and inside every item
    // above that clips. A control still easing in may lie outside what shows it.
    bool clickable(QQuickItem *item) const;

    // Input at an item's centre (or at `at`, in the item's coordinates).
    void click(const QString &objectName, Qt::MouseButton button = Qt::LeftButton);
    void click(QQuickItem *item, Qt::MouseButton button = Qt::LeftButton, std::optional<QPointF> at = {});
    void rightClick(const QString &objectName) { click(objectName, Qt::RightButton); }
    void press(QQuickItem *item);     // the button stays down until release()
    void release(QQuickItem *item);
    void hover(QQuickItem *item);
    void key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    void type(const QString &text);

    // What is shown: an item's `text`, its tooltip text (`tip`) and any colour property.
    QString text(const QString &objectName) const;
    QString tip(const QString &objectName) const;
    // The text of the tooltip on screen (after a hover()), empty while none shows.
    QString shownTip() const;
    QColor color(const QString &objectName, const char *property = "color") const;

    // Pixels of the rendered window. pixel() reads at a point of an item (its coordinates).
    QImage grab() const;
    QColor pixel(QQuickItem *item, QPointF at) const;
    // Saves the window to build/screens/<name>.png and returns the path.
    QString saveScreen(const QString &name) const;

    // QML warnings seen since the last call; taken warnings no longer fail the test.
    QStringList takeWarnings();

    // Every `App.<name>` in the QML files under `dir` that none of `models` has as a property,
    // method or signal; for reading a property that doesn't exist QML gives no warning. So too
    // every `App.<part>.<name>` that a part of its own type (not a bare QObject) lacks, given as
    // "<part>.<name>", and one level further down ("sources.layout.<name>").
    // `singleton` names another singleton to check the same way ("Look"). A feature's own
    // singleton reads as the part of `App` it is (`Proxies.sheet` as `App.proxies.sheet`).
    static QStringList unknownAppNames(const QString &dir, const QList<const QMetaObject *> &models,
                                       const QString &singleton = QStringLiteral("App"));

    // Every call of an `App.…` (or `Look.…`) function with arguments in the QML files under `dir` that a
    // binding runs: outside signal handlers (`onX: …`, `function onX()`), inside the
    // functions a binding may call. QML sees only the arguments of such a call, so the value
    // it gives goes stale when anything else it reads changes, unless the function is pure.
    struct AppCall {
        QString function;   // "runs.folderExists"
        QString where;      // "setup/SourceCard.qml:28"
        QString binding;    // the member's text up to the call, features' singletons read as `App.<part>`
    };
    static QList<AppCall> appCallsInBindings(const QString &dir);

    // The singletons through which features' views read their own feature, each with the
    // property of `App` it is ("Proxies" → "proxies"), as the features register them.
    static QList<std::pair<QString, QString>> featureSingletons();
    // QML text with each feature singleton's read written as the read of `App` it is.
    static QString asAppReads(QString qml);

private:
    void build(AppModel *app, AppServices services, const QString &thumbnails = {});
    void close();
    QQuickItem *show(QQuickItem *root);
    void record(const QString &warning);
    QPointF scenePoint(QQuickItem *item, std::optional<QPointF> at) const;

    TimeZoneScope m_timeZone{"CST-8"};
    std::unique_ptr<QTemporaryDir> m_home;
    std::unique_ptr<SettingsStore> m_settings;
    std::unique_ptr<AuthStore> m_auth;
    std::unique_ptr<AppModel> m_ownApp;
    AppModel *m_app = nullptr;
    std::unique_ptr<QQmlEngine> m_engine;
    QPointer<QQuickWindow> m_window;
    std::unique_ptr<QQuickWindow> m_ownWindow;
    QPointer<QObject> m_root;
    bool m_ownsRoot = true;
    QStringList m_warnings;
};

// A blend of `top` at its alpha over an opaque `ground`, as the renderer composites it.
QColor over(const QColor &top, const QColor &ground);
// Largest difference of one channel between two colours, in 0…255.
int colorDistance(const QColor &a, const QColor &b);
