/*
 * Shows the app's QML in a real window for tests, drives it with mouse and keys, and turns QML
 * warnings nobody took into test failures. A constructor sets up the model, the message handler
 * and one engine; the load functions close what was shown and put new QML into a window, on which
 * finding, input and grabbing then work. File-scope pointers lead the handler and the App
 * singleton to the live harness, so two must not overlap. The static functions at the end read QML
 * as text, looking for App names the model lacks and App calls inside bindings.
 */
#include "QmlHarness.h"
#include "SceneGraph.h"
#include "ui/Look.h"

#include "HistoryStore.h"
#include "Thumbs.h"
#include "ViewTypes.h"
#include "ui/UiTypes.h"
#include "account/AuthStore.h"
#include "platform/QtTranslations.h"
#include "platform/SettingsStore.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMetaMethod>
#include <QQmlComponent>
#include <QQuickStyle>
#include <QRegularExpression>
#include <QSet>
#include <QtQml>

#include <gtest/gtest.h>

namespace {

// Qt's message handler is a plain function pointer that can't capture a harness, so it finds the
// live one here.
QmlHarness *s_current = nullptr;
AppModel *s_currentApp = nullptr;
QtMessageHandler s_previousHandler = nullptr;

QUrl qmlDirUrl(const QString &file = {})
{
    return QUrl::fromLocalFile(QStringLiteral(ZELK_APP_DIR "/") + file);
}

// Messages of the QML engine and of console.* calls; platform chatter (qt.qpa.*) is not ours.
bool isQmlMessage(const QMessageLogContext &context, const QString &message)
{
    const QLatin1String category(context.category ? context.category : "");
    if (category == QLatin1String("qml") || category == QLatin1String("js") || category.startsWith(QLatin1String("qt.qml")))
        return true;
    return category == QLatin1String("default") &&
           (message.contains(QLatin1String("file://")) || message.contains(QLatin1String("qrc:")) ||
            message.contains(QLatin1String("QML"), Qt::CaseInsensitive));
}

bool s_defaultBackend = false;

// Registered once per process: every engine asks for `App` once, and gets the model of the
// harness that made it.
void registerOnce()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    // The scene graph and the style have to be chosen before the first window or control is
    // created, hence their place in the first harness's construction.
    chooseSceneGraph(!s_defaultBackend);
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    installQtTranslations();
    qmlRegisterSingletonType<AppModel>("Zelk", 1, 0, "App", [](QQmlEngine *, QJSEngine *) -> QObject * {
        // The engine takes ownership of a singleton object its callback returns, unless told
        // otherwise. Without this it would delete the model, which belongs to the harness or the
        // test.
        QJSEngine::setObjectOwnership(s_currentApp, QJSEngine::CppOwnership);
        return s_currentApp;
    });
    registerLook([] { return s_currentApp->look(); });
    registerViewTypes();
}

// Searches depth first and returns the first match, the starting item included. Null for a null
// start or when no item has the name; the callers decide whether that is a failure.
QQuickItem *findItem(QQuickItem *within, const QString &name)
{
    if (!within)
        return nullptr;
    if (within->objectName() == name)
        return within;
    if (auto *found = within->findChild<QQuickItem *>(name))
        return found;
    // Delegates of views and repeaters hang below their item, not below their QObject parent.
    for (QQuickItem *child : within->childItems())
        if (QQuickItem *found = findItem(child, name))
            return found;
    return nullptr;
}

} // namespace

// Has to be called before the first harness of the process is built, because registerOnce reads
// the flag a single time.
void QmlHarness::drawOnTheDefaultBackend() { s_defaultBackend = true; }

QmlHarness::QmlHarness(AppModel *app, const QString &thumbnails) { build(app, {}, thumbnails); }

QmlHarness::QmlHarness(AppServices services) { build(nullptr, std::move(services)); }

// Without a model from the test, the harness makes one and keeps it with the stores it is built
// on. With one, the services go unused and the model stays the caller's.
void QmlHarness::build(AppModel *app, AppServices services, const QString &thumbnails)
{
    EXPECT_EQ(s_current, nullptr) << "one QmlHarness at a time";
    registerOnce();
    if (!app) {
        // The real model over settings, login state and history of its own.
        m_home = std::make_unique<QTemporaryDir>();
        m_settings = std::make_unique<SettingsStore>(m_home->filePath(QStringLiteral("config/ZELK.json")));
        // The clock handed over counts monotonic milliseconds, so a change of the machine's wall
        // time doesn't move it.
        m_auth = std::make_unique<AuthStore>(*m_settings, m_home->filePath(QStringLiteral("cookies")),
                                             [] { return QDeadlineTimer::current().deadline(); });
        m_ownApp = std::make_unique<AppModel>(m_auth.get(), std::make_shared<HistoryStore>(m_home->filePath(QStringLiteral("history"))),
                                              m_settings.get(), nullptr, std::move(services));
        app = m_ownApp.get();
    }
    m_app = app;
    // Set before any QML is loaded, so that views find it in place when their bindings first run.
    m_app->setReduceMotion(true);
    s_current = this;
    s_currentApp = m_app;
    // Records warnings and worse from QML, but not console.log or console.info, which arrive as
    // debug and info messages. Everything is still passed on to the handler that was there before,
    // so the test's output stays complete.
    s_previousHandler = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &context, const QString &message) {
        if (s_current && type != QtDebugMsg && type != QtInfoMsg && isQmlMessage(context, message))
            s_current->record(message);
        if (s_previousHandler)
            s_previousHandler(type, context, message);
    });

    m_engine = std::make_unique<QQmlEngine>();
    Thumbs::install(*m_engine, thumbnails);
    // Engine warnings arrive through the signal connected below. If the engine printed them as
    // well, they would pass through the message handler and be recorded twice.
    m_engine->setOutputWarningsToStandardError(false);
    QObject::connect(m_engine.get(), &QQmlEngine::warnings, [this](const QList<QQmlError> &errors) {
        for (const QQmlError &e : errors) {
            fprintf(stderr, "%s\n", qPrintable(e.toString()));
            record(e.toString());
        }
    });
}

QmlHarness::~QmlHarness()
{
    // The views go first and the engine second, while the handler and the model are still in
    // place: bindings may read the model up to the end, and warnings raised on the way out are
    // recorded too.
    close();
    m_engine.reset();
    qInstallMessageHandler(s_previousHandler);
    s_previousHandler = nullptr;
    s_current = nullptr;
    s_currentApp = nullptr;
    // A test that expects warnings has to fetch them with takeWarnings before the harness goes;
    // each one left here fails the test.
    for (const QString &w : std::as_const(m_warnings))
        ADD_FAILURE() << "QML warning: " << w.toStdString();
}

// Empty when the test brought its own model, since the harness then has no settings file.
QString QmlHarness::settingsPath() const { return m_settings ? m_settings->filePath() : QString(); }

void QmlHarness::record(const QString &warning) { m_warnings << warning; }

// Hands the list over and leaves an empty one, so a warning taken here no longer fails the test in
// the destructor.
QStringList QmlHarness::takeWarnings() { return std::exchange(m_warnings, {}); }

// A harness shows one thing at a time: loading again closes what was shown.
void QmlHarness::close()
{
    // A window given to attach belongs to the caller and is only let go of; anything a load
    // function created is deleted.
    if (m_ownsRoot)
        delete m_root.data();
    m_root = nullptr;
    // Back to the default for the load functions, which own what they create. attach calls close
    // first and then clears the flag.
    m_ownsRoot = true;
    m_ownWindow.reset();
    // Repeaters hand their delegates to deleteLater; one still animating when the engine goes
    // would tick on in the next test without its context.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Lets the harness search and drive a window the test made itself. The window is neither shown nor
// awaited here, and close won't delete it.
void QmlHarness::attach(QQuickWindow *window)
{
    close();
    m_root = window;
    m_window = window;
    m_ownsRoot = false;
}

QQuickWindow *QmlHarness::loadMain()
{
    close();
    QQmlComponent component(m_engine.get(), qmlDirUrl(QStringLiteral("qml/Main.qml")));
    QObject *root = component.create();
    for (const QQmlError &e : component.errors())
        record(e.toString());
    auto *window = qobject_cast<QQuickWindow *>(root);
    // Also taken when creation failed and root is null; deleting null does nothing. The reasons
    // have been recorded above.
    if (!window) {
        delete root;
        return nullptr;
    }
    m_root = window;
    m_window = window;
    window->show();
    // Input and grabs need a window that is really on screen, so loading waits for the first
    // expose.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
    return window;
}

// The file is relative to the app's source folder. The properties are set before the component
// completes, so required ones can be given and bindings never run without them.
QQuickItem *QmlHarness::loadComponent(const QString &file, const QVariantMap &properties)
{
    close();
    QQmlComponent component(m_engine.get(), qmlDirUrl(file));
    // Qt 6.4 crashes creating a component that failed to compile.
    if (component.isError()) {
        for (const QQmlError &e : component.errors())
            record(e.toString());
        return nullptr;
    }
    QObject *object = component.createWithInitialProperties(properties);
    for (const QQmlError &e : component.errors())
        record(e.toString());
    auto *item = qobject_cast<QQuickItem *>(object);
    if (!item) {
        delete object;
        return nullptr;
    }
    return show(item);
}

QQuickItem *QmlHarness::loadPage(const QByteArray &qml)
{
    close();
    QQmlComponent component(m_engine.get());
    // The made-up address places the text in the app's folder, so that a relative import such as
    // "qml/components" resolves as it would for a file there.
    component.setData(qml, qmlDirUrl(QStringLiteral("TestPage.qml")));
    QObject *object = component.create();
    for (const QQmlError &e : component.errors())
        record(e.toString());
    auto *item = qobject_cast<QQuickItem *>(object);
    if (!item) {
        delete object;
        return nullptr;
    }
    // A page with neither width nor height gets the window's size. One that sets either, say a
    // width of 300 alone, is left as it is.
    if (item->width() <= 0 && item->height() <= 0) {
        item->setWidth(kWidth);
        item->setHeight(kHeight);
    }
    return show(item);
}

// Puts `root` on a ground of Theme.ink in a window of the app's default size.
QQuickItem *QmlHarness::show(QQuickItem *root)
{
    QQmlComponent groundComponent(m_engine.get());
    groundComponent.setData("import QtQuick\nimport \"qml/components\"\nRectangle { color: Theme.ink }",
                            qmlDirUrl(QStringLiteral("TestGround.qml")));
    auto *ground = qobject_cast<QQuickItem *>(groundComponent.create());
    for (const QQmlError &e : groundComponent.errors())
        record(e.toString());
    if (!ground)
        return nullptr;

    m_ownWindow = std::make_unique<QQuickWindow>();
    m_window = m_ownWindow.get();
    m_window->resize(kWidth, kHeight);
    ground->setParentItem(m_window->contentItem());
    ground->setSize(QSizeF(kWidth, kHeight));
    // The item needs both parents: the QObject parent makes it go when the ground is deleted, the
    // item parent makes it appear in the window.
    root->setParent(ground);
    root->setParentItem(ground);
    // The ground becomes the root, not the item under test, so close deletes both by deleting the
    // ground.
    m_root = ground;
    m_window->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(m_window));
    return root;
}

// The QObject tree comes first because it also holds objects that aren't items. The item tree is
// the second try, for delegates that are not QObject descendants of the root. Finding nothing
// fails the test and returns null.
QObject *QmlHarness::find(const QString &objectName) const
{
    QObject *found = nullptr;
    if (m_root)
        found = m_root->objectName() == objectName ? m_root.data() : m_root->findChild<QObject *>(objectName);
    if (!found && m_window)
        found = findItem(m_window->contentItem(), objectName);
    EXPECT_NE(found, nullptr) << "nothing is named " << objectName.toStdString();
    return found;
}

QQuickItem *QmlHarness::item(const QString &objectName) const
{
    QObject *found = find(objectName);
    auto *item = qobject_cast<QQuickItem *>(found);
    // A null result has already been reported by find, so only an object of the wrong kind adds a
    // failure here.
    EXPECT_TRUE(!found || item) << objectName.toStdString() << " is not an item";
    return item;
}

QQuickItem *QmlHarness::item(QQuickItem *within, const QString &objectName) const
{
    QQuickItem *found = findItem(within, objectName);
    EXPECT_NE(found, nullptr) << "nothing below " << (within ? within->objectName().toStdString() : "null")
                              << " is named " << objectName.toStdString();
    return found;
}

namespace {

// Collects parents before children and goes on below a match, so nested items of the same name are
// found too. An item under a hidden parent is itself not visible, so with onlyVisible the whole
// branch can be skipped.
void collect(QQuickItem *within, const QString &objectName, bool onlyVisible, QList<QQuickItem *> &found)
{
    if (onlyVisible && !within->isVisible())
        return;
    if (within->objectName() == objectName)
        found << within;
    for (QQuickItem *child : within->childItems())
        collect(child, objectName, onlyVisible, found);
}

} // namespace

QList<QQuickItem *> QmlHarness::visibleItems(const QString &objectName) const
{
    QList<QQuickItem *> found;
    collect(m_window->contentItem(), objectName, true, found);
    return found;
}

QList<QQuickItem *> QmlHarness::allItems(const QString &objectName) const
{
    QList<QQuickItem *> found;
    collect(m_window->contentItem(), objectName, false, found);
    return found;
}

// The point is in the item's own coordinates and defaults to its centre: an item of 80 by 20 gives
// (40, 10), which is then mapped to the window.
QPointF QmlHarness::scenePoint(QQuickItem *item, std::optional<QPointF> at) const
{
    return item->mapToScene(at.value_or(QPointF(item->width() / 2, item->height() / 2)));
}

// Tells whether the item's centre, where click aims by default, lies in the window and can be
// reached through all its ancestors.
bool QmlHarness::clickable(QQuickItem *item) const
{
    const QPointF at = scenePoint(item, {});
    if (!QRectF(0, 0, m_window->width(), m_window->height()).contains(at))
        return false;
    for (QQuickItem *i = item; i; i = i->parentItem()) {
        // Anything not fully opaque counts as not clickable, so an item still fading in fails
        // here, as does one inside a fading parent.
        if (!i->isVisible() || !i->isEnabled() || i->opacity() < 1)
            return false;
        // A row scrolled out of a clipping list may still lie within the window, but its centre is
        // outside the list's bounds. The item's own clip doesn't matter for its own centre.
        if (i != item && i->clip() && !i->contains(i->mapFromScene(at)))
            return false;
    }
    return true;
}

void QmlHarness::click(const QString &objectName, Qt::MouseButton button)
{
    // item() has already failed the test when nothing is found, so the click is simply left out.
    if (QQuickItem *it = item(objectName))
        click(it, button);
}

void QmlHarness::click(QQuickItem *item, Qt::MouseButton button, std::optional<QPointF> at)
{
    QTest::mouseClick(m_window, button, Qt::NoModifier, scenePoint(item, at).toPoint());
}

// Leaves the button down until release, so that a test can look at the pressed state in between.
void QmlHarness::press(QQuickItem *item)
{
    QTest::mousePress(m_window, Qt::LeftButton, Qt::NoModifier, scenePoint(item, {}).toPoint());
}

void QmlHarness::release(QQuickItem *item)
{
    QTest::mouseRelease(m_window, Qt::LeftButton, Qt::NoModifier, scenePoint(item, {}).toPoint());
}

void QmlHarness::hover(QQuickItem *item) { QTest::mouseMove(m_window, scenePoint(item, {}).toPoint()); }

void QmlHarness::key(Qt::Key key, Qt::KeyboardModifiers modifiers)
{
    // Qt Quick delivers keys to the item with active focus, which goes with an active window, so
    // activation is asked for first.
    m_window->requestActivate();
    QTest::keyClick(m_window, key, modifiers);
}

void QmlHarness::type(const QString &text)
{
    m_window->requestActivate();
    // One key per character, carrying its text, so that Chinese types as well as ASCII.
    for (const QChar c : text)
        QTest::sendKeyEvent(QTest::Click, m_window, Qt::Key_unknown, QString(c), Qt::NoModifier);
}

// An object without a text property gives an empty string and no failure; a missing object fails
// in find.
QString QmlHarness::text(const QString &objectName) const
{
    QObject *o = find(objectName);
    return o ? o->property("text").toString() : QString();
}

QString QmlHarness::tip(const QString &objectName) const
{
    QObject *o = find(objectName);
    return o ? o->property("tip").toString() : QString();
}

// The tooltip's class is private to Qt Quick Controls, so it is recognised by its class name.
// Empty when no tip is showing.
QString QmlHarness::shownTip() const
{
    // The attached ToolTips of one engine share a single tooltip, owned by the engine.
    for (QObject *o : m_engine->findChildren<QObject *>())
        if (o->inherits("QQuickToolTip") && o->property("visible").toBool())
            return o->property("text").toString();
    return {};
}

// A property that is missing or holds no colour gives an invalid QColor.
QColor QmlHarness::color(const QString &objectName, const char *property) const
{
    QObject *o = find(objectName);
    return o ? o->property(property).value<QColor>() : QColor();
}

QImage QmlHarness::grab() const { return m_window->grabWindow(); }

QColor QmlHarness::pixel(QQuickItem *item, QPointF at) const
{
    const QImage image = grab();
    // Scene coordinates are logical pixels, the image has device pixels: at a ratio of 2 the point
    // (10.5, 4) is read at (21, 8).
    const QPointF p = item->mapToScene(at) * image.devicePixelRatio();
    return image.pixelColor(qFloor(p.x()), qFloor(p.y()));
}

QString QmlHarness::saveScreen(const QString &name) const
{
    // An existing folder is fine for mkpath, and an earlier picture of the same name is
    // overwritten.
    QDir().mkpath(QStringLiteral(ZELK_SCREENS_DIR));
    const QString path = QStringLiteral(ZELK_SCREENS_DIR "/") + name + QStringLiteral(".png");
    EXPECT_TRUE(grab().save(path)) << path.toStdString();
    return path;
}

QStringList QmlHarness::unknownAppNames(const QString &dir, const QList<const QMetaObject *> &models,
                                        const QString &singleton)
{
    // The meta-object lists inherited members as well, and its methods include signals, so
    // anything QML can name on the object is known.
    const auto names = [](const QMetaObject *mo) {
        QSet<QString> known;
        for (int i = 0; i < mo->propertyCount(); ++i)
            known.insert(QString::fromLatin1(mo->property(i).name()));
        for (int i = 0; i < mo->methodCount(); ++i)
            known.insert(QString::fromLatin1(mo->method(i).name()));
        return known;
    };
    QSet<QString> known;
    // By property path ("proxies", "sources.layout"): the names its object has.
    QHash<QString, QSet<QString>> parts;
    // Fills `parts` for the model's properties and for theirs, then stops: the recursion runs only
    // while the prefix is empty. So "sources" and "sources.layout" get entries, nothing deeper.
    // The lambda takes itself as `self` because an auto variable can't be named in its own
    // initialiser.
    const auto addParts = [&](const QString &prefix, const QMetaObject *mo, auto &&self) -> void {
        for (int i = 0; i < mo->propertyCount(); ++i) {
            const QMetaObject *part = mo->property(i).metaType().metaObject();
            // A property without a meta-object, or declared as a bare QObject, doesn't tell which
            // names it has, so names read after it are not checked.
            if (!part || part == &QObject::staticMetaObject)
                continue;
            const QString path = prefix + QString::fromLatin1(mo->property(i).name());
            parts[path].unite(names(part));
            if (prefix.isEmpty())
                self(path + QLatin1Char('.'), part, self);
        }
    };
    for (const QMetaObject *mo : models) {
        // The models are merged: a name counts as known as soon as one of them has it.
        known.unite(names(mo));
        addParts(QString(), mo, addParts);
    }
    // Captures up to three names after the singleton: App.sources.layout.rows gives "sources",
    // "layout" and "rows". The second and third are optional.
    const QRegularExpression use(QStringLiteral("\\b") + singleton +
                                 QStringLiteral("\\.([A-Za-z_]\\w*)(?:\\.([A-Za-z_]\\w*))?(?:\\.([A-Za-z_]\\w*))?"));
    QStringList unknown;
    QDirIterator files(dir, {QStringLiteral("*.qml"), QStringLiteral("*.js")}, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        if (!file.open(QIODevice::ReadOnly))
            continue;
        QString source = QString::fromUtf8(file.readAll());
        if (singleton == QLatin1String("App"))
            source = asAppReads(source);
        for (const QRegularExpressionMatch &m : use.globalMatch(source)) {
            // The first name the model or a part of it lacks, with the path that led to it.
            QString path = m.captured(1);
            bool missing = !known.contains(path);
            // For App.sources.layot, "sources" is known and is a part, so level 2 looks up "layot"
            // among its names and reports "sources.layot". The walk ends at the first missing
            // name, or at a name that isn't a part, whose members can't be judged.
            for (int level = 2; !missing && level <= 3 && m.hasCaptured(level) && parts.contains(path); ++level) {
                missing = !parts[path].contains(m.captured(level));
                path += QLatin1Char('.') + m.captured(level);
            }
            if (missing && !unknown.contains(path))
                unknown << path;
        }
    }
    return unknown;
}

namespace {

// Reads one QML file as a member list of nested objects: a `{` after a type name opens an
// object, any other opens JavaScript. A member's name is the identifier before its `:` at the
// start of a line; JavaScript opened in a handler's value stays a handler.
class BindingCallScanner {
public:
    BindingCallScanner(const QString &source, const QString &file) : m_s(source), m_file(file) {}

    QList<QmlHarness::AppCall> scan()
    {
        // The file itself counts as an object's member list, so this first frame is there from the
        // start, and a stray closing brace can't remove it.
        m_frames.push_back({false, false, 0});
        bool lineStart = true;
        int parens = 0;
        while (m_i < m_s.size()) {
            const QChar c = m_s[m_i];
            if (c == u'\n') {
                ++m_line;
                ++m_i;
                lineStart = true;
                continue;
            }
            if (c.isSpace()) {
                ++m_i;
                continue;
            }
            if (skipCommentOrString())
                continue;
            Frame &frame = m_frames.back();
            if (c.isLetter() || c == u'_') {
                const qsizetype start = m_i;
                const QString word = identifier();
                // A preceding dot means a member that happens to be called App. Otherwise it
                // matters who runs the code: `onClicked: App.play(x)` runs on a signal and is left
                // out, `text: App.label(x)` is a binding and is reported. Inside JavaScript a bare
                // statement counts as an action too.
                if ((word == u"App" || word == u"Look") && (start == 0 || m_s[start - 1] != u'.'))
                    appUse(start, frame.code ? frame.handler || startsStatement(lineStart) : m_memberIsHandler);
                else if (!frame.code && lineStart && parens == 0) {
                    m_memberStart = start;
                    memberStart(word);
                }
                m_afterWord = true;
                m_prev = u'w';
                lineStart = false;
                continue;
            }
            lineStart = false;
            m_prev = c;
            if (c == u'(' || c == u'[') {
                ++parens;
            } else if ((c == u')' || c == u']') && parens > 0) {
                --parens;
            } else if (c == u'{') {
                // `Item {`, `Behavior on x {`: an object; `name: {`, `f() {`, `({`: JavaScript.
                const bool object = !frame.code && m_afterWord && parens == 0;
                // Blocks inside JavaScript inherit the answer from the block around them; a block
                // that opens a member's value takes it from the member's name. An object always
                // starts afresh.
                const bool handler = frame.code ? frame.handler : (!object && m_memberIsHandler);
                // Each frame counts its own brackets. In `f({ a: 1 })` the brace is met with one
                // open; counting restarts at 0 inside, and the closing brace brings back the 1 for
                // the last bracket to close.
                m_frames.push_back({!object, handler, parens});
                parens = 0;
                lineStart = true;
                if (object)
                    m_memberIsHandler = false;
            } else if (c == u'}') {
                if (m_frames.size() > 1) {
                    parens = m_frames.back().outerParens;
                    m_frames.pop_back();
                }
            } else if (c == u';' && !frame.code) {
                // Members may share a line: in `width: 3; height: 4` the semicolon lets `height`
                // be read as a new member.
                lineStart = true;
            }
            m_afterWord = false;
            ++m_i;
        }
        return m_calls;
    }

private:
    struct Frame {
        bool code;         // JavaScript, not an object's members
        bool handler;      // run by a signal, not by a binding
        int outerParens;   // open brackets around it
    };

    // The caller has checked that the first character is a letter or underscore, so digits can be
    // accepted throughout.
    QString identifier()
    {
        const qsizetype start = m_i;
        while (m_i < m_s.size() && (m_s[m_i].isLetterOrNumber() || m_s[m_i] == u'_'))
            ++m_i;
        return m_s.mid(start, m_i - start);
    }

    // A member of an object: `name:`, `a.b.name:`, `property T name:`, `function name(`,
    // `Type {`, `signal …`. Only its name matters: a handler's value runs on its signal.
    void memberStart(const QString &first)
    {
        // Looks ahead with an index of its own and leaves m_i alone, so scan still reads these
        // characters. The last word before the colon wins: `property int count:` yields "count",
        // `Keys.onPressed:` yields "onPressed".
        QString name = first;
        qsizetype j = m_i;
        // Dotted names and the words of a declaration, up to the colon, a brace or the line's end.
        while (j < m_s.size() && m_s[j] != u'\n') {
            const QChar c = m_s[j];
            if (c == u':') {
                m_memberIsHandler = isHandlerName(name);
                return;
            }
            if (c == u'{' || c == u'(' || c == u'=' || c == u'/' || c == u'"' || c == u'\'')
                break;
            if (c.isLetter() || c == u'_') {
                const qsizetype b = j;
                while (j < m_s.size() && (m_s[j].isLetterOrNumber() || m_s[j] == u'_'))
                    ++j;
                name = m_s.mid(b, j - b);
                continue;
            }
            ++j;
        }
        if (first == u"function") {
            // `function onX(…)` in a Connections object is a handler; other functions run
            // wherever they are called, bindings included.
            m_memberIsHandler = isHandlerName(name);
            return;
        }
        // No colon on the line, as with `Item {`: not a handler, and the flag of the member before
        // must not carry over.
        m_memberIsHandler = false;
    }

    // A call whose value nobody takes is an action, like a handler's: `if (x) App.f(y)`,
    // `{ App.f(y) }`, or a line of its own after a finished one.
    bool startsStatement(bool lineStart) const
    {
        static const QString continuing = QStringLiteral("([,=:?&|+-*/!<>%.");
        // The closing bracket covers `if (x) App.f(y)`. After `return` the last token is a name,
        // so the call counts as a value that is used.
        if (m_prev == u'{' || m_prev == u';' || m_prev == u')' || m_prev == u'}')
            return true;
        // A line that follows an operator or comma continues an expression: in `a +` with
        // `App.f(y)` below it, the plus is still the last character read.
        return lineStart && !continuing.contains(m_prev);
    }

    static bool isHandlerName(const QString &name)
    {
        // "onClicked" passes; "on", "once" and "online" don't. The size test also keeps at(2)
        // within the string.
        return name.size() > 2 && name.startsWith(u"on") && name.at(2).isUpper();
    }

    // At `App` (or the shared components' `Look`), just read from `at`: the dotted path, and a
    // call with arguments if one follows.
    void appUse(qsizetype at, bool inHandler)
    {
        QString path;
        while (m_i < m_s.size() && m_s[m_i] == u'.') {
            ++m_i;
            const qsizetype b = m_i;
            while (m_i < m_s.size() && (m_s[m_i].isLetterOrNumber() || m_s[m_i] == u'_'))
                ++m_i;
            path += (path.isEmpty() ? QString() : QStringLiteral(".")) + m_s.mid(b, m_i - b);
        }
        // The bracket is only looked at, not consumed, so that scan counts it and also reads the
        // arguments.
        qsizetype j = m_i;
        while (j < m_s.size() && m_s[j].isSpace())
            ++j;
        if (j >= m_s.size() || m_s[j] != u'(')
            return;
        ++j;
        while (j < m_s.size() && m_s[j].isSpace())
            ++j;
        // Only calls with at least one argument are recorded. `text: App.label(x)` gives the path
        // "label", the file with its line, and "text: " as the text leading up to the call.
        if (j < m_s.size() && m_s[j] != u')' && !inHandler)
            m_calls.push_back({path, m_file + QLatin1Char(':') + QString::number(m_line),
                               m_s.mid(m_memberStart, at - m_memberStart)});
    }

    // Returns true after moving past a comment, string or regular expression, whose braces and
    // names would otherwise be taken for code.
    bool skipCommentOrString()
    {
        const QChar c = m_s[m_i];
        const QChar next = m_i + 1 < m_s.size() ? m_s[m_i + 1] : QChar();
        if (c == u'/' && next == u'/') {
            // Stops at the line break without taking it, so that scan counts the line.
            while (m_i < m_s.size() && m_s[m_i] != u'\n')
                ++m_i;
            return true;
        }
        // A regular expression literal stands where a value may start.
        if (c == u'/' && QStringLiteral("(,=:[!&|?{};").contains(m_prev)) {
            // Elsewhere, as after a name or closing bracket, a slash is a division and is left to
            // scan. Afterwards the literal counts as a value, so a slash following it divides.
            ++m_i;
            while (m_i < m_s.size() && m_s[m_i] != u'/' && m_s[m_i] != u'\n') {
                if (m_s[m_i] == u'\\')
                    ++m_i;
                ++m_i;
            }
            ++m_i;
            m_prev = u'w';
            return true;
        }
        if (c == u'/' && next == u'*') {
            m_i += 2;
            while (m_i + 1 < m_s.size() && !(m_s[m_i] == u'*' && m_s[m_i + 1] == u'/')) {
                if (m_s[m_i] == u'\n')
                    ++m_line;
                ++m_i;
            }
            m_i += 2;
            return true;
        }
        if (c == u'"' || c == u'\'' || c == u'`') {
            // Only the quote that opened the string ends it, and a backslash takes the next
            // character with it. Template strings may span lines, which still have to be counted
            // for the reported positions.
            ++m_i;
            while (m_i < m_s.size() && m_s[m_i] != c) {
                if (m_s[m_i] == u'\\')
                    ++m_i;
                else if (m_s[m_i] == u'\n')
                    ++m_line;
                ++m_i;
            }
            ++m_i;
            m_afterWord = false;
            m_prev = u'w';
            return true;
        }
        return false;
    }

    // Held by reference, so the text has to outlive the scanner.
    const QString &m_s;
    QString m_file;
    qsizetype m_i = 0;
    int m_line = 1;
    std::vector<Frame> m_frames;
    bool m_memberIsHandler = false;
    bool m_afterWord = false;   // the last token read was a name
    qsizetype m_memberStart = 0;   // where the member being read begins
    QChar m_prev = u'{';           // the last character read outside comments; 'w' after a name
    QList<QmlHarness::AppCall> m_calls;
};

} // namespace

QList<QmlHarness::AppCall> QmlHarness::appCallsInBindings(const QString &dir)
{
    QList<AppCall> calls;
    QDirIterator files(dir, {QStringLiteral("*.qml")}, QDir::Files, QDirIterator::Subdirectories);
    QStringList paths;
    while (files.hasNext())
        paths << files.next();
    // The iterator promises no order; sorting makes the calls come out the same on each run.
    paths.sort();
    for (const QString &path : paths) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        // Rewriting adds and removes no line breaks, so the line numbers reported still fit the
        // file on disk.
        const QString source = asAppReads(QString::fromUtf8(file.readAll()));
        calls += BindingCallScanner(source, QDir(dir).relativeFilePath(path)).scan();
    }
    return calls;
}

QList<std::pair<QString, QString>> QmlHarness::featureSingletons()
{
    // registerAppPart<ProxyBatches>("Proxies"), the part the model holds in its property of that
    // type (App.proxies).
    static const QRegularExpression registration(QStringLiteral(R"re(registerAppPart<\s*(?:\w+::)*(\w+)\s*>\(\s*"(\w+)"\s*\))re"));
    // Finds the model's property by its declared type: for ProxyBatches it looks for
    // "ProxyBatches*" and returns "proxies". Empty when no property has that type.
    const auto property = [](const QString &type) {
        const QMetaObject &front = AppModel::staticMetaObject;
        for (int i = 0; i < front.propertyCount(); ++i)
            if (QLatin1String(front.property(i).typeName()) == type + QLatin1Char('*'))
                return QString::fromLatin1(front.property(i).name());
        return QString();
    };
    // The sources are searched once per process and the pairs kept, so a registration without a
    // property is reported only in the test that asks first.
    static const QList<std::pair<QString, QString>> found = [property] {
        QList<std::pair<QString, QString>> pairs;
        QDirIterator files(QStringLiteral(ZELK_APP_DIR), {QStringLiteral("*.cpp")}, QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            QFile file(files.next());
            if (!file.open(QIODevice::ReadOnly))
                continue;
            for (const QRegularExpressionMatch &m : registration.globalMatch(QString::fromUtf8(file.readAll()))) {
                pairs.append({m.captured(2), property(m.captured(1))});
                if (pairs.last().second.isEmpty())
                    ADD_FAILURE() << "the model holds no " << m.captured(1).toStdString() << " for the views' " << m.captured(2).toStdString();
            }
        }
        return pairs;
    }();
    return found;
}

QString QmlHarness::asAppReads(QString qml)
{
    // `Proxies.count` becomes `App.proxies.count`. The lookbehind spares longer names and members
    // such as `x.Proxies`, the lookahead spares uses without a member after them.
    for (const auto &[name, property] : featureSingletons())
        qml.replace(QRegularExpression(QStringLiteral("(?<![\\w.])") + name + QStringLiteral("(?=\\.)")),
                    QStringLiteral("App.") + property);
    return qml;
}

// Blends `top` onto an opaque ground: white at alpha 0.25 over black gives 0.25 in each channel.
// The ground's own alpha is ignored and the result is opaque.
QColor over(const QColor &top, const QColor &ground)
{
    const double a = top.alphaF();
    return QColor::fromRgbF(top.redF() * a + ground.redF() * (1 - a), top.greenF() * a + ground.greenF() * (1 - a),
                            top.blueF() * a + ground.blueF() * (1 - a));
}

// The largest difference of a single channel, alpha left out: (10, 20, 30) against (12, 20, 25) is
// 5.
int colorDistance(const QColor &a, const QColor &b)
{
    return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
}
