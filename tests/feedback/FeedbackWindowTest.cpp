#include "AccountServer.h"
#include "FeedbackKit.h"
#include "QmlHarness.h"
#include "Updater.h"
#include "account/AccountAPI.h"

#include <QDesktopServices>
#include <QJsonArray>
#include <QScreen>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <QtWebEngineQuick/qtwebenginequickglobal.h>

#include <gtest/gtest.h>
#include <unistd.h>

// WebEngine must be started before the application object, which the test main makes. Nothing
// here turns Chromium's sandbox off: as root (CI) the window must do that itself.
static const bool s_sandboxOffOutside = qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX")
    || qEnvironmentVariable("QTWEBENGINE_CHROMIUM_FLAGS").contains(QLatin1String("--no-sandbox"));
static const bool s_webEngineStarted = [] {
    QtWebEngineQuick::initialize();
    return true;
}();

// A web page takes longer than a view to come up, the first one most.
#define ASSERT_LOADS(cond) ASSERT_TRUE(QTest::qWaitFor([&] { return bool(cond); }, 30000)) << #cond

namespace {

// What would have opened outside the app, by QDesktopServices.
class Outside : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public Q_SLOTS:
    void open(const QUrl &url) { opened << url; }
};

class FeedbackWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsSet("ZELK_NO_XVFB"))
            GTEST_SKIP() << "needs xvfb-run: offscreen can't host WebEngine";
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "needs the xcb platform (run under xvfb-run)";
        if (const QString why = AccountServer::unavailableReason(); !why.isEmpty())
            GTEST_SKIP() << why.toStdString();
        ASSERT_TRUE(m_home.isValid());
        qputenv("XDG_DATA_HOME", m_home.filePath("data").toUtf8());
        qputenv("XDG_CONFIG_HOME", m_home.filePath("config").toUtf8());
        ASSERT_TRUE(m_server.start()) << m_server.why().toStdString();
        qputenv("ZELK_SERVER", m_server.base().toString().toUtf8());
        QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
        for (const char *scheme : {"http", "https", "mailto", "ftp"})
            QDesktopServices::setUrlHandler(scheme, &m_outside, "open");
        FeedbackKit::setEngine(&m_h.engine());
    }
    void TearDown() override
    {
        takeModuleNoise();
        // The window and its view must be gone before the engine they were made in.
        if (QPointer<QQuickWindow> w = FeedbackKit::window("zelk")) {
            w->close();
            EXPECT_TRUE(QTest::qWaitFor([&] { return w.isNull(); }, 5000));
        }
        for (const char *scheme : {"http", "https", "mailto", "ftp"})
            QDesktopServices::unsetUrlHandler(scheme);
        FeedbackKit::setEngine(nullptr);
        QLocale::setDefault(QLocale::c());
        qunsetenv("ZELK_SERVER");
    }

    // Qt 6.4's WebEngine module warns about three of its own types as it registers them; any
    // other warning still fails the test.
    void takeModuleNoise()
    {
        for (const QString &w : m_h.takeWarnings())
            if (!w.contains(QLatin1String("is neither a QObject, nor default- and copy-constructible")))
                ADD_FAILURE() << "QML warning: " << w.toStdString();
    }

    QQuickWindow *open()
    {
        QQuickWindow *w = show();
        if (w) {
            m_h.attach(w);
            EXPECT_TRUE(QTest::qWaitForWindowExposed(w));
        }
        return w;
    }
    // As the program opens it: on the page of the server it talks to, for this build.
    static QQuickWindow *show(const QString &title = {})
    {
        const Updater::Config running = Updater::runningConfig({}, {});
        return FeedbackKit::showWindow("zelk", AccountAPI::resolveBase(),
                                       FeedbackKit::Facts::running(running.version, running.build), title);
    }
    QString state() const { return FeedbackKit::window("zelk")->property("loadState").toString(); }
    bool fault(const QJsonObject &f) { return m_server.control("POST", "faults", f).isObject(); }
    QObject *web() { return m_h.find("feedbackWeb"); }
    void runJavaScript(const QString &script) { QMetaObject::invokeMethod(web(), "runJavaScript", Q_ARG(QString, script)); }

    QTemporaryDir m_home;
    AccountServer m_server;
    Outside m_outside;
    QmlHarness m_h;
};

} // namespace

// Chromium ends the whole process when it finds itself root with its sandbox on; the first
// window of the process is the one that starts the engine.
TEST_F(FeedbackWindow, OpensAndLoadsThePageAsRoot)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs the effective user root";
    if (s_sandboxOffOutside)
        GTEST_SKIP() << "the sandbox was switched off before the test started";
    QQuickWindow *w = open();
    ASSERT_NE(w, nullptr);
    ASSERT_LOADS(state() == "ready");
    EXPECT_TRUE(web()->property("visible").toBool());
    EXPECT_EQ(m_server.requests().first().toObject().value("path").toString(), "/feedback");
}

// Without its helper program the engine can't start, and making a view would end the app.
TEST_F(FeedbackWindow, WithoutItsHelperTheEngineIsNeverStartedAndTheWindowShowsTheFailure)
{
    const QByteArray before = qgetenv("QTWEBENGINEPROCESS_PATH");
    qputenv("QTWEBENGINEPROCESS_PATH", m_home.filePath("missing/QtWebEngineProcess").toUtf8());
    QQuickWindow *w = open();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(state(), "failed");
    EXPECT_TRUE(m_h.item("feedbackFailure")->isVisible());
    EXPECT_FALSE(m_h.item("feedbackSpinner")->isVisible());
    EXPECT_EQ(m_h.text("feedbackFailureText"), QStringLiteral("暂时无法加载反馈页，请检查网络连接。"));
    EXPECT_TRUE(m_h.visibleItems("feedbackWeb").isEmpty());
    m_h.click("feedbackRetry");
    EXPECT_EQ(state(), "failed");
    EXPECT_TRUE(m_h.visibleItems("feedbackWeb").isEmpty());
    EXPECT_TRUE(m_server.requests().isEmpty());

    // With the helper back, Retry loads the page.
    if (before.isNull())
        qunsetenv("QTWEBENGINEPROCESS_PATH");
    else
        qputenv("QTWEBENGINEPROCESS_PATH", before);
    m_h.click("feedbackRetry");
    ASSERT_LOADS(state() == "ready");
}

TEST_F(FeedbackWindow, ShowsTheRealPageAndStoresWhatItsFormPosts)
{
    QQuickWindow *w = open();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->title(), QStringLiteral("反馈与建议"));
    EXPECT_EQ(w->size(), QSize(480, 680));
    EXPECT_EQ(w->minimumSize(), QSize(380, 480));
    EXPECT_TRUE(m_h.item("feedbackSpinner")->isVisible());
    m_h.saveScreen("feedback-loading");

    ASSERT_LOADS(state() == "ready");
    EXPECT_FALSE(m_h.item("feedbackSpinner")->isVisible());
    EXPECT_FALSE(m_h.item("feedbackFailure")->isVisible());
    const QJsonArray log = m_server.requests();
    ASSERT_FALSE(log.isEmpty());
    const QJsonObject get = log.first().toObject();
    EXPECT_EQ(get.value("path").toString(), "/feedback");
    const QUrlQuery query(get.value("query").toString());
    EXPECT_EQ(query.queryItemValue("embed"), "1");
    EXPECT_EQ(query.queryItemValue("app"), "zelk");
    EXPECT_EQ(query.queryItemValue("platform"), "linux");
    EXPECT_EQ(query.queryItemValue("lang"), "zh");
    EXPECT_EQ(query.queryItemValue("device"), FeedbackKit::deviceID());
    m_h.saveScreen("feedback-page");

    // What the display itself shows, read back from the X server: the page's ground over most
    // of the window, its amber button and its light text, not the window's own dark ground.
    QImage shown;
    const auto share = [&](QRgb want) {
        qsizetype n = 0;
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x) {
                const QRgb p = shown.pixel(x, y);
                n += std::abs(qRed(p) - qRed(want)) + std::abs(qGreen(p) - qGreen(want)) + std::abs(qBlue(p) - qBlue(want)) <= 12;
            }
        return double(n) / double(shown.width() * shown.height());
    };
    const bool drawn = QTest::qWaitFor([&] {
        shown = w->screen()->grabWindow(w->winId()).toImage().convertToFormat(QImage::Format_RGB32);
        return !shown.isNull() && share(qRgb(0x15, 0x17, 0x1a)) > 0.4 && share(qRgb(0xe0, 0xa4, 0x3a)) > 0.002 &&
               share(qRgb(0xec, 0xe8, 0xdf)) > 0.0002;
    }, 20000);
    shown.save(QStringLiteral(ZELK_SCREENS_DIR "/feedback-page-shown.png"));
    EXPECT_TRUE(drawn) << "ground " << share(qRgb(0x15, 0x17, 0x1a)) << ", amber " << share(qRgb(0xe0, 0xa4, 0x3a))
                       << ", text " << share(qRgb(0xec, 0xe8, 0xdf)) << ", window's own ground "
                       << share(qRgb(0x0e, 0x0e, 0x10));

    runJavaScript("document.getElementById('message').value = '卡读到一半断开了';"
                  "document.getElementById('contact').value = 'dit@example.org';"
                  "document.getElementById('feedback').submit();");
    ASSERT_LOADS(m_server.requests().last().toObject().value("method").toString() == "POST");
    ASSERT_LOADS(state() == "ready" && web()->property("title").toString() == QStringLiteral("反馈与建议") &&
                 !web()->property("loading").toBool());

    QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "feedback-check");
    db.setDatabaseName(m_server.dataDir() + "/zelk-server.sqlite");
    ASSERT_TRUE(db.open());
    {
        QSqlQuery rows("SELECT message, contact, device, app, lang FROM feedback", db);
        ASSERT_TRUE(rows.next());
        EXPECT_EQ(rows.value(0).toString(), QStringLiteral("卡读到一半断开了"));
        EXPECT_EQ(rows.value(1).toString(), "dit@example.org");
        EXPECT_EQ(rows.value(2).toString(), FeedbackKit::deviceID());
        EXPECT_EQ(rows.value(3).toString(), "zelk");
        EXPECT_EQ(rows.value(4).toString(), "zh");
        EXPECT_FALSE(rows.next());
    }
    db.close();
    db = {};
    QSqlDatabase::removeDatabase("feedback-check");
}

TEST_F(FeedbackWindow, AFailedLoadOffersRetryAndOpenInBrowser)
{
    ASSERT_TRUE(fault({{"kind", "html"}, {"status", 500}, {"method", "GET"}, {"path", "/feedback"}}));
    QQuickWindow *w = open();
    ASSERT_NE(w, nullptr);
    ASSERT_LOADS(state() == "failed");
    EXPECT_TRUE(m_h.item("feedbackFailure")->isVisible());
    EXPECT_FALSE(m_h.item("feedbackSpinner")->isVisible());
    EXPECT_EQ(m_h.text("feedbackFailureText"), QStringLiteral("暂时无法加载反馈页，请检查网络连接。"));
    EXPECT_EQ(m_h.text("feedbackRetry"), QStringLiteral("重试"));
    EXPECT_EQ(m_h.text("feedbackOpenInBrowser"), QStringLiteral("在浏览器中打开"));
    m_h.saveScreen("feedback-failed");

    m_h.click("feedbackOpenInBrowser");
    ASSERT_EQ(m_outside.opened.size(), 1);
    EXPECT_EQ(m_outside.opened[0].path(), "/feedback");

    // Each retry is a new view that meets the next fault, and the last one the real page.
    const struct { const char *name; QJsonObject fault; } faults[] = {
        {"dropped connection", {{"kind", "drop"}, {"count", 3}, {"method", "GET"}, {"path", "/feedback"}}},
        {"redirect to another path", {{"kind", "redirect"}, {"location", "/elsewhere"}, {"method", "GET"}, {"path", "/feedback"}}},
    };
    for (const auto &c : faults) {
        SCOPED_TRACE(c.name);
        // Chromium sends a request again once after a dropped connection.
        ASSERT_TRUE(m_server.control("DELETE", "faults").isObject());
        ASSERT_TRUE(fault(c.fault));
        const QPointer<QObject> failedView = web();
        m_h.click("feedbackRetry");
        ASSERT_LOADS(failedView.isNull() && state() == "failed");
    }
    ASSERT_TRUE(m_server.control("DELETE", "faults").isObject());
    const QPointer<QObject> failedView = web();
    m_h.click("feedbackRetry");
    ASSERT_LOADS(state() == "ready");
    EXPECT_TRUE(failedView.isNull());
}

TEST_F(FeedbackWindow, LinksLeaveThePageOnlyForTheBrowserAndUploadsAskForImages)
{
    // The page stands in for the server's: each target is a block of its own, easy to hit.
    const QString page = R"(<!DOCTYPE html><html><head><title>injected</title><style>
        body{margin:0} a,input{display:block;position:absolute;left:0;width:480px;height:90px}
        </style></head><body>
        <a id="other" style="top:0" href="https://example.org/help">other host</a>
        <a id="mail" style="top:100px" href="mailto:support@example.org">mail</a>
        <a id="ftp" style="top:200px" href="ftp://example.org/file">ftp</a>
        <input id="files" style="top:300px" type="file" multiple>
        </body></html>)";
    ASSERT_TRUE(fault({{"kind", "html"}, {"status", 200}, {"method", "GET"}, {"path", "/feedback"}, {"body", page}}));
    QQuickWindow *w = open();
    ASSERT_NE(w, nullptr);
    ASSERT_LOADS(state() == "ready" && web()->property("title").toString() == "injected");
    const QUrl shown = web()->property("url").toUrl();
    auto clickAt = [&](int y) {
        QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, QPoint(200, y));
    };

    clickAt(45);
    ASSERT_LOADS(m_outside.opened.size() == 1);
    EXPECT_EQ(m_outside.opened[0], QUrl("https://example.org/help"));
    clickAt(145);
    ASSERT_LOADS(m_outside.opened.size() == 2);
    EXPECT_EQ(m_outside.opened[1], QUrl("mailto:support@example.org"));
    clickAt(245);
    QTest::qWait(1000);   // stays: the ftp link must open nothing and keep the page, which only time can show
    EXPECT_EQ(m_outside.opened.size(), 2);
    EXPECT_EQ(state(), "ready");
    EXPECT_EQ(web()->property("url").toUrl(), shown);

    QObject *chooser = m_h.find("feedbackFileChooser");
    ASSERT_NE(chooser, nullptr);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);  // a second chooser shows only once the first was answered
        // The page takes the last chooser's answer unseen, and until then a click opens none:
        // the click is made again until a chooser shows.
        ASSERT_LOADS((clickAt(345), QTest::qWaitFor([&] { return chooser->property("visible").toBool(); }, 1000)));
        EXPECT_EQ(chooser->property("fileMode").toInt(), 1);  // FileDialog.OpenFiles
        EXPECT_EQ(chooser->property("nameFilters").toStringList(),
                  QStringList{QStringLiteral("图片 (*.png *.jpg *.jpeg *.webp *.heic)")});
        QMetaObject::invokeMethod(chooser, "reject");
        ASSERT_LOADS(!chooser->property("visible").toBool());
    }
}

TEST_F(FeedbackWindow, OneWindowPerAppAndANewCentredOneAfterClosing)
{
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QQuickWindow *first = open();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->title(), "Feedback");
    first->showMinimized();
    EXPECT_EQ(show(), first);
    EXPECT_FALSE(first->windowStates() & Qt::WindowMinimized);

    QPointer<QQuickWindow> closed = first;
    first->close();
    ASSERT_LOADS(closed.isNull());
    EXPECT_EQ(FeedbackKit::window("zelk"), nullptr);

    QQuickWindow *second = open();
    ASSERT_NE(second, nullptr);
    const QRect area = second->screen()->availableGeometry();
    EXPECT_LE((second->geometry().center() - area.center()).manhattanLength(), 2);
    EXPECT_EQ(show("Custom"), second);
}

#include "FeedbackWindowTest.moc"
