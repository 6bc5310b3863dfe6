#include "FakeAppModel.h"
#include "SetupFakeModel.h"
#include "QmlHarness.h"
#include "ui/Look.h"
#include "ui/UiTypes.h"
#include "proxies/ProxyBatches.h"
#include "runs/Runs.h"

#include <QLoggingCategory>
#include <QQuickTextureFactory>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

namespace {

// Where the image reader stands while Qt Quick chooses the scene graph for the process.
struct ChoiceGate {
    std::mutex mutex;
    std::condition_variable changed;
    bool choosing = false;   // the reader is inside the choice, which is not yet made
    bool read = false;       // the reader has its picture
    bool windowMade = false;
    QtMessageHandler previous = nullptr;
};
ChoiceGate *s_gate = nullptr;

} // namespace

// Qt Quick chooses its scene graph once per process, for whichever thread asks first, and
// without a lock. Its image reader asks as it hands over a picture, and a view's pictures are
// read while its component is made, before the test's window. A window made while the reader is
// inside that choice must still draw in software: offscreen, a GL context can't be made and the
// whole program aborts at its first frame. The reader is held where it names the backend it loads.
// First in this file: run as one process, the tests after it have made windows.
TEST(QmlHarness, AWindowMadeWhileAPictureIsReadDrawsInSoftware)
{
    if (qgetenv("QT_QPA_PLATFORM") != "offscreen")
        GTEST_SKIP() << "the software scene graph is the offscreen runs' choice";
    ChoiceGate gate;
    s_gate = &gate;
    QLoggingCategory::setFilterRules(QStringLiteral("qt.scenegraph.general.debug=true"));
    gate.previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &context, const QString &message) {
        if (QThread::currentThread() == QCoreApplication::instance()->thread() ||
            !message.startsWith(QLatin1String("Loading backend"))) {
            if (s_gate->previous)
                s_gate->previous(type, context, message);
            return;
        }
        std::unique_lock lock(s_gate->mutex);
        s_gate->choosing = true;
        s_gate->changed.notify_all();
        s_gate->changed.wait_for(lock, std::chrono::seconds(30), [] { return s_gate->windowMade; });
    });
    std::thread reader([&gate] {
        QImage picture(4, 4, QImage::Format_ARGB32_Premultiplied);
        picture.fill(Qt::darkCyan);
        delete QQuickTextureFactory::textureFactoryForImage(picture);
        const std::lock_guard lock(gate.mutex);
        gate.read = true;
        gate.changed.notify_all();
    });
    {
        std::unique_lock lock(gate.mutex);
        EXPECT_TRUE(gate.changed.wait_for(lock, std::chrono::seconds(30), [&gate] { return gate.choosing || gate.read; }));
    }
    auto window = std::make_unique<QQuickWindow>();
    const QSGRendererInterface::GraphicsApi api = window->rendererInterface()->graphicsApi();
    window.reset();
    {
        const std::lock_guard lock(gate.mutex);
        gate.windowMade = true;
        gate.changed.notify_all();
    }
    reader.join();
    qInstallMessageHandler(gate.previous);
    QLoggingCategory::setFilterRules(QString());
    s_gate = nullptr;
    EXPECT_EQ(api, QSGRendererInterface::Software);
}

// A page that goes wrong must fail the test that loads it, even where QML only warns.
TEST(QmlHarness, CatchesBindingLoopsAndTypeErrors)
{
    const struct { const char *name; const char *qml; const char *warning; } cases[] = {
        {"binding loop", "import QtQuick\nItem { width: height + 1; height: width + 1 }", "Binding loop"},
        {"type error", "import QtQuick\nItem { property var nothing; width: nothing.size }", "TypeError"},
        {"missing module", "import QtQuick\nimport Zelk.NoSuchModule\nItem {}", "NoSuchModule"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QmlHarness h;
        h.loadPage(c.qml);
        const QStringList warnings = h.takeWarnings();
        EXPECT_TRUE(warnings.join(QLatin1Char('\n')).contains(QLatin1String(c.warning))) << warnings.join(QLatin1Char('\n')).toStdString();
    }
}

TEST(QmlHarness, FindsAppNamesThatNeitherTheModelNorTheFakeHas)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile page(dir.filePath(QStringLiteral("Page.qml")));
    ASSERT_TRUE(page.open(QIODevice::WriteOnly));
    page.write("import QtQuick\nimport Zelk\n"
               "Text { text: App.alert + App.nosuch + App.settings.nosuch; visible: App.reduceMotion && App.settings.strict }\n");
    page.close();
    const QList<const QMetaObject *> models{&AppModel::staticMetaObject, &FakeAppModel::staticMetaObject,
                                            &SetupFakeModel::staticMetaObject};
    EXPECT_EQ(QmlHarness::unknownAppNames(dir.path(), models),
              (QStringList{QStringLiteral("nosuch"), QStringLiteral("settings.nosuch")}));

    EXPECT_EQ(QmlHarness::unknownAppNames(QStringLiteral(ZELK_APP_DIR), models), QStringList());
    // The app runs on the real model alone: every name the views use must be its own.
    EXPECT_EQ(QmlHarness::unknownAppNames(QStringLiteral(ZELK_APP_DIR), {&AppModel::staticMetaObject}), QStringList());
    // And every name the shared components read of `Look`.
    EXPECT_EQ(QmlHarness::unknownAppNames(QStringLiteral(ZELK_APP_DIR), {&Look::staticMetaObject}, QStringLiteral("Look")),
              QStringList());

    // The same below App.proxies, which the fake model fills with its own stand-in.
    page.open(QIODevice::WriteOnly);
    page.write("import QtQuick\nimport Zelk\nText { text: App.proxies.sheet + App.proxies.nosuch }\n");
    page.close();
    EXPECT_EQ(QmlHarness::unknownAppNames(dir.path(), models), QStringList{QStringLiteral("proxies.nosuch")});
    // Also where the proxy views read their own feature's singleton.
    page.open(QIODevice::WriteOnly);
    page.write("import QtQuick\nimport Zelk\nText { text: Proxies.sheet + Proxies.other + NoProxies.x }\n");
    page.close();
    EXPECT_EQ(QmlHarness::unknownAppNames(dir.path(), models), QStringList{QStringLiteral("proxies.other")});

    // And one level further down, in an object a part holds.
    page.open(QIODevice::WriteOnly);
    page.write("import QtQuick\nimport Zelk\n"
               "Text { text: App.sources.layout.sourceCaption(2) + App.sources.layout.nosuch(2) + App.history.nosuch }\n");
    page.close();
    EXPECT_EQ(QmlHarness::unknownAppNames(dir.path(), models),
              (QStringList{QStringLiteral("sources.layout.nosuch"), QStringLiteral("history.nosuch")}));
}

TEST(QmlHarness, LoadsTheAppWindowAndDrivesAControl)
{
    QmlHarness h;
    QQuickWindow *window = h.loadMain();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->title(), QStringLiteral("ZELK"));
    EXPECT_EQ(window->size(), QSize(QmlHarness::kWidth, QmlHarness::kHeight));
    h.saveScreen(QStringLiteral("main"));

    QQuickItem *button = h.loadPage(R"QML(
import QtQuick
import "qml/components"
GhostButton { objectName: "retry"; property int clicks: 0; text: "重试"; tip: "再试一次"; onClicked: clicks++ }
)QML");
    ASSERT_NE(button, nullptr);
    h.click("retry");
    EXPECT_SOON(button->property("clicks").toInt() == 1);
    EXPECT_EQ(h.tip("retry"), QStringLiteral("再试一次"));
    EXPECT_EQ(h.text("retry"), QStringLiteral("重试"));
    EXPECT_TRUE(h.app().reduceMotion());
}

namespace {
QStringList functionsOf(const QList<QmlHarness::AppCall> &calls)
{
    QStringList out;
    for (const QmlHarness::AppCall &c : calls)
        out << c.function + QLatin1Char(' ') + c.where;
    return out;
}
} // namespace

// Handlers run on their signal: only calls a binding runs are listed, functions included.
TEST(QmlHarness, ListsTheAppCallsWithArgumentsThatBindingsRun)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile page(dir.filePath(QStringLiteral("Page.qml")));
    ASSERT_TRUE(page.open(QIODevice::WriteOnly));
    page.write(R"QML(import QtQuick
import Zelk
Item {
    id: root
    readonly property bool a: App.runs.folderExists(id, date)   // line 5
    property var b: App.runs.hasRun ? App.sources.count() : 0
    function shown(x) { return App.formats.bytes(x) }
    Behavior on opacity { NumberAnimation { duration: App.motion("x") } }
    onWidthChanged: App.setAlert("x")
    Component.onCompleted: {
        App.sources.addSource(url)
        const m = { a: 1 }
    }
    Text { text: "a: {" + App.history.rowTime(1, true); onTextChanged: App.modalOpened(text) }
    Connections {
        target: App
        function onAlertChanged() { App.setAlert(App.view.image("x")) }
    }
    MouseArea { onClicked: (e) => { if (e) { App.runs.start(1) } } ; width: App.layout.w(2) }
    Text { text: Look.symbols.glyph(name).ligature; onTextChanged: Look.modalOpened(text) }
    Text { text: Proxies.eta(id, 1); onTextChanged: Proxies.show(text) }
}
)QML");
    page.close();
    EXPECT_EQ(functionsOf(QmlHarness::appCallsInBindings(dir.path())),
              (QStringList{"runs.folderExists Page.qml:5", "formats.bytes Page.qml:7", "motion Page.qml:8",
                           "history.rowTime Page.qml:14", "layout.w Page.qml:19",
                           "symbols.glyph Page.qml:20", "proxies.eta Page.qml:21"}));
}

// Every value a view shows follows its state: a binding that calls an App function with
// arguments sees only those arguments, so the function is pure (its answer depends on them
// alone), or the binding reads first the one property that announces every change of what the
// function reads. Anything else comes from a property or a list role with a change signal.
TEST(QmlHarness, EveryAppCallABindingMakesIsPureOrReadsWhatItDependsOn)
{
    // Texts, figures, layout and look worked out from the arguments alone.
    static const QSet<QString> kPure{
        "formats.bytes", "formats.hms", "formats.dateTime",   // the locale's fixed formats
        "view.graphemes", "view.percentShown", "view.image", "symbols.glyph",   // built-in tables
        "runs.speedText", "runs.timeLeftText", "runs.timeLeftAccessible", "runs.filesText", "runs.parallelismText",
        "runs.rowPercent", "runs.rowTint", "runs.rowStage", "runs.rowStageTinted", "runs.singleStage",
        "runs.sourceStatus", "runs.diskRate", "runs.title", "runs.subtitle", "runs.rowDelay", "runs.ejectLabel",
        "runs.reportTitle", "runs.reportCounts", "runs.reportCaption", "runs.reportBarDelay", "runs.checkMark",
        "runs.hasImage",   // the program's own pictures
        "sources.nextStep", "sources.isShort", "sources.capacityBar", "sources.volumeName", "sources.volumeAnswers", "sources.proxyName",
        "sources.duplicateTitle", "sources.chooserFrame", "sources.msToNextMinute", "sources.countdownText",
        "sources.layout.sourceWidth", "sources.layout.sourceCaption", "sources.layout.sourceCaptionTip",
        "sources.layout.columns", "sources.layout.columnSpacing", "sources.layout.columnWidth",
        "sources.layout.cardSize", "sources.layout.suggestAction", "sources.layout.menuVolumes",
        "sources.layout.diskSuggestions", "sources.layout.volumeEntry", "sources.layout.samePath",
        "sources.layout.projectFolderName", "sources.layout.projectFolderLabel", "sources.layout.projectFolderSymbol",
        "sources.layout.projectFolderHelp", "sources.layout.missingDriveHelp", "sources.layout.missingDriveTag", "sources.layout.missingDriveFolder",
        "sources.layout.offerToldByMissingRow", "sources.layout.placeName", "sources.layout.silentTag",
        "sources.layout.silentAside", "sources.layout.answers",
        "projects.productionsCaption", "projects.insertedCaption", "projects.tileDelay", "projects.tileDate",
        "projects.cardCount",
        "history.rowTime", "history.badgeDate", "history.fileURL", "history.clipThumbnails",
        "history.clipStrip", "history.proxyReady", "history.proxyRowPath", "history.proxyRowStatus",
        "history.proxySummary", "history.proxiesAllReady", "history.proxyCardLine", "history.proxyChipTitle",
        "proxies.presetLabel", "proxies.batchFraction", "proxies.fileCount", "proxies.elapsed", "proxies.remaining",
        "proxies.gateFile", "proxies.stamp", "proxies.countLine", "proxies.hasOutputs", "proxies.resultFor",
        "proxies.rowStatus", "proxies.rowTone", "proxies.ready", "proxies.failed", "proxies.listRows",
        "proxies.currentRow", "proxies.fileKey", "proxies.fractionFor", "proxies.ringNumber",
        "proxies.ringFraction", "proxies.capHeight", "proxies.openFolderAction",
    };
    // Reads of the model whose binding first reads the property named, which is announced on
    // every change of what the function reads.
    static const QHash<QString, QString> kReadAfter{
        {"projects.project", "App.projects.book.count"},
        {"projects.projectWithID", "App.projects.book.count"},
        {"projects.summary", "App.projects.summaries.count"},
        {"projects.missingDrives", "App.projects.drivesShown"},
        {"sources.isVolume", "App.sources.volumes.count"},
        {"runs.ejectable", "drives.volumeCount"},   // the set-up's drives component: Sources.volumes.count
        {"proxies.eta", "App.proxies.batches"},
    };
    QStringList stale;
    for (const QmlHarness::AppCall &call : QmlHarness::appCallsInBindings(QStringLiteral(ZELK_APP_DIR))) {
        if (kPure.contains(call.function))
            continue;
        if (kReadAfter.contains(call.function) && call.binding.contains(kReadAfter.value(call.function)))
            continue;
        stale << call.function + QLatin1Char(' ') + call.where;
    }
    EXPECT_TRUE(stale.isEmpty()) << stale.join(QLatin1Char('\n')).toStdString();
}

namespace {

// A front that holds the runs twice and the proxy batches nowhere.
class TwiceTheRuns : public QObject {
    Q_OBJECT
    Q_PROPERTY(Runs *runs MEMBER m_runs CONSTANT)
    Q_PROPERTY(Runs *otherRuns MEMBER m_runs CONSTANT)
    Q_PROPERTY(QObject *proxies MEMBER m_proxies CONSTANT)
    Runs *m_runs = nullptr;
    QObject *m_proxies = nullptr;
};

} // namespace

// A feature's singleton is the object the front holds in its one property of the singleton's
// type: a stand-in a test's model gives under the same name is still the one; a front with no
// such property, or several, is named.
TEST(AppParts, AreFoundByTheirTypeAndAFrontWithoutOneIsNamed)
{
    struct Case {
        const QMetaObject &front, &part;
        const char *property, *why;
    } const cases[]{
        {AppModel::staticMetaObject, Runs::staticMetaObject, "runs", ""},
        {AppModel::staticMetaObject, ProxyBatches::staticMetaObject, "proxies", ""},
        {FakeAppModel::staticMetaObject, Runs::staticMetaObject, "runs", ""},   // given again, with a stand-in
        {FakeAppModel::staticMetaObject, ProxyBatches::staticMetaObject, "proxies", ""},   // shadowed by a QObject
        {TwiceTheRuns::staticMetaObject, Runs::staticMetaObject, "", "TwiceTheRuns holds Runs in several: runs, otherRuns"},
        {TwiceTheRuns::staticMetaObject, ProxyBatches::staticMetaObject, "", "TwiceTheRuns holds ProxyBatches in no property"},
    };
    for (const Case &c : cases) {
        QString why;
        EXPECT_EQ(appPartProperty(c.front, c.part, &why).toStdString(), c.property) << c.front.className() << " " << c.part.className();
        EXPECT_EQ(why.toStdString(), c.why);
    }

    // Every feature's singleton the views use is one the model holds, as the harness reads them.
    QmlHarness harness;
    EXPECT_EQ(appPartsUnheld(AppModel::staticMetaObject).join(QLatin1Char('\n')).toStdString(), "");
    const QList<std::pair<QString, QString>> singletons = QmlHarness::featureSingletons();
    const QStringList unheld = appPartsUnheld(QObject::staticMetaObject);
    EXPECT_EQ(unheld.size(), singletons.size()) << unheld.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(unheld.contains(QStringLiteral("QObject holds Runs in no property"))) << unheld.join(QLatin1Char('\n')).toStdString();
    using Pairs = std::set<std::pair<QString, QString>>;
    EXPECT_EQ(Pairs(singletons.begin(), singletons.end()),
              (Pairs{{"Backups", "backups"}, {"History", "history"}, {"Projects", "projects"}, {"Proxies", "proxies"},
                     {"Runs", "runs"}, {"Settings", "settings"}, {"Sources", "sources"}}));
}

#include "QmlHarnessTest.moc"
