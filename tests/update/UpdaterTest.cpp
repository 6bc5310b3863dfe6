/*
 * Tests the updater against a real update server on the loopback address, from reading latest.json
 * through download, verification and unpacking to the folder swap and relaunch. The fixture starts
 * one server and makes two signing keys for the whole suite, then gives each test an emptied feed
 * and a small app folder of its own. A package is published and signed first, a check then finds
 * the release, and an install acts on what that check found. Clock, quit, running copies and write
 * access reach the updater through callbacks that read fixture members. The swap tests run the
 * updater's shell script directly, with a sleep process playing the app that quits.
 */
#include "Updater.h"

#include "ChildProcess.h"
#include "DriveGuard.h"
#include "ExternalTools.h"
#include "LoopVolume.h"
#include "QtTestValues.h"
#include "TestFiles.h"
#include "WaitFor.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QStorageInfo>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

// Used for two jobs: printing the public half of a key, and signing a package into the feed's
// latest.json.
const QString kSignUpdate = QStringLiteral(ZELK_SOURCE_DIR "/tools/sign-update.sh");
const QString kCheckFailed = QStringLiteral("检查 ZELK 更新失败，请稍后再试。");
const QString kDownloading = QStringLiteral("下载新版本…");
const QString kInstalling = QStringLiteral("安装中…");
const QString kOtherSigner = QStringLiteral("ZELK 新版本的签名团队与当前版本不一致，已停止更新");
const QString kBadSignature = QStringLiteral("ZELK 新版本的签名无效，已停止更新");
const QString kManifestPath = QStringLiteral("/zelk-app/latest.json");
// The build the updater under test believes it is. Manifests with build 6 are newer, those with 5
// or 4 are not, and publish() signs with this number plus one.
constexpr qint64 kRunningBuild = 5;

// Keeps a copy of every request the updater sends.
class RecordingNetwork : public QNetworkAccessManager {
public:
    QList<QNetworkRequest> requests;

protected:
    // The get, post and custom-verb calls of QNetworkAccessManager all end in this virtual, so one
    // override sees them. The request goes on unchanged.
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &request, QIODevice *data) override
    {
        requests.append(request);
        return QNetworkAccessManager::createRequest(op, request, data);
    }
};

// The real zelk-server serving an update feed from a folder, with its test controls, on an
// ephemeral port of the loopback address.
class FeedServer {
public:
    bool start(QString *why)
    {
        // The comma stores the reason first and then makes false the value returned.
        if (!m_data.isValid() || !m_feed.isValid())
            return *why = QStringLiteral("no temporary folder"), false;
        // Nothing here reads stderr, and a pipe left unread can fill up and block the process
        // writing to it.
        m_process.setStderr(ChildProcess::Output::discard);
        if (!m_process.start(QStringLiteral(ZELK_SERVER_BIN),
                             {QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--data"),
                              m_data.path(), QStringLiteral("--test-controls"), QStringLiteral("--updates"),
                              m_feed.path()}))
            return *why = QStringLiteral("zelk-server did not start: ") + m_process.errorString(), false;
        QByteArray out;
        QElapsedTimer clock;
        clock.start();
        // Ends at the first whole line, after 10 s, or when the server has exited, whichever comes
        // first. The checks after the loop tell these cases apart.
        while (!out.contains('\n') && clock.elapsed() < 10000 && m_process.running()) {
            out += m_process.readAllStandardOutput();
            ::usleep(10000);
        }
        const QByteArray line = out.left(out.indexOf('\n'));
        m_port = line.mid(line.lastIndexOf(':') + 1).toInt();
        if (!line.startsWith("listening on http://127.0.0.1:") || m_port <= 0)
            return *why = QStringLiteral("zelk-server said: ") + QString::fromUtf8(out), false;
        return true;
    }

    QUrl url(const QString &path) const { return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path)); }
    QUrl base() const { return url(QStringLiteral("/")); }
    QString feed() const { return m_feed.path(); }

    // Sends one request to the server's test controls and waits for the answer. It goes through
    // this class's own network manager, so it does not appear among the requests RecordingNetwork
    // keeps. A bad status marks the test failed without stopping it.
    QByteArray control(const QByteArray &method, const QString &path, const QJsonObject &body = {})
    {
        QNetworkRequest request(url(QStringLiteral("/__test/") + path));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        QNetworkReply *reply = m_network.sendCustomRequest(request, method, QJsonDocument(body).toJson());
        // The result is not looked at: if the wait runs out, there is no status attribute, it
        // reads as 0, and the check for 200 fails.
        waitFor([reply] { return reply->isFinished(); });
        const QByteArray answer = reply->readAll();
        EXPECT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200) << answer.constData();
        reply->deleteLater();
        return answer;
    }

    // No faults and an empty request log.
    void clear()
    {
        control("DELETE", QStringLiteral("faults"));
        control("DELETE", QStringLiteral("requests"));
    }

    // A fresh feed: cleared, and no files.
    void reset()
    {
        clear();
        // Only the files go. The folder has to stay, since the running server was started with its
        // path.
        for (const QString &name : entryNames(m_feed.path()))
            QFile::remove(m_feed.path() + QLatin1Char('/') + name);
    }

    // The fields used in these tests are kind (status, delay or redirect) and path, with status,
    // body, seconds or location as the kind needs. Faults still set are removed by clear().
    void fault(const QJsonObject &f) { control("POST", QStringLiteral("faults"), f); }

    // The paths asked for since the log was last cleared, in order.
    QStringList requested()
    {
        QStringList paths;
        // Calls to the test controls do not count: the tests compare this list with exactly what
        // the updater asked for, although control calls come in between.
        const QJsonArray log = QJsonDocument::fromJson(control("GET", QStringLiteral("requests"))).object().value(u"requests").toArray();
        for (const QJsonValue &r : log)
            paths << r.toObject().value(u"path").toString();
        return paths;
    }

private:
    // Members are destroyed in reverse order, so the process object goes before the folders the
    // server works in.
    QTemporaryDir m_data, m_feed;
    ChildProcess m_process;
    QNetworkAccessManager m_network;
    int m_port = 0;
};

// The script prints the key as hex, so 64 digits become 32 bytes. fromHex() skips characters that
// are not hex digits and reports no error; for the main key, the size check in SetUp catches a bad
// result.
QByteArray publicKeyOf(const QString &pem)
{
    return QByteArray::fromHex(toolOutput(kSignUpdate, {QStringLiteral("--public-key"), pem}).trimmed().toLatin1());
}

// Text that is not a JSON object gives an empty object and no error.
QJsonObject readJson(const QString &path)
{
    return QJsonDocument::fromJson(readFile(path)).object();
}

void writeJson(const QString &path, const QJsonObject &o)
{
    writeFile(path, QJsonDocument(o).toJson());
}

// An app folder whose launcher leaves a marker, as the relaunch after a swap runs it.
void makeApp(const QString &folder, const QString &version, const QString &signer, const QString &marker)
{
    // Written without a newline, because the tests compare the whole file with "1.0" or "2.0".
    writeFile(folder + QStringLiteral("/VERSION"), version.toUtf8());
    // The fingerprint of the key this app accepts updates from. An unpacked app whose fingerprint
    // is not that of the running build's key ends the install with kOtherSigner.
    writeFile(folder + QStringLiteral("/share/zelk/update-signer"), signer.toUtf8() + '\n');
    // %1 becomes the version and %2 the marker path. The two variables are unquoted, so when unset
    // they vanish and a normal start writes just "2.0" and a newline. Writing to a ".new" file and
    // renaming it keeps a waiting test from reading a marker that is still empty.
    const QString launcher = folder + QStringLiteral("/zelk");
    // A start from beside a failed swap also says what it was told. The marker appears whole.
    writeFile(launcher, QStringLiteral("#!/bin/sh\necho %1 $ZELK_UPDATE_STRANDED $ZELK_UPDATE_PLACE > '%2.new' && /bin/mv '%2.new' '%2'\n")
                            .arg(version, marker)
                            .toUtf8());
    // A file written this way is not executable by default, and the relaunch has to be able to run
    // it.
    QFile::setPermissions(launcher, QFile::permissions(launcher) | QFile::ExeOwner);
}

// good has ZELK at the top of the archive, nested hides it in x/ZELK, corrupt is random bytes
// instead of an archive, and otherSigner carries the fingerprint of the second key. The signature
// does not depend on the layout, so with the right key these faults show only after digest and
// signature have passed.
enum class Layout { good, nested, corrupt, otherSigner };

} // namespace

class UpdaterTest : public ::testing::Test {
protected:
    // Failure here is not an assertion: s_server is reset and s_why keeps the reason, which SetUp
    // turns into a skip of each test. The server is started before the keys are made, so a missing
    // openssl has to take it down again.
    static void SetUpTestSuite()
    {
        s_keys = std::make_unique<QTemporaryDir>();
        s_server = std::make_unique<FeedServer>();
        if (!s_server->start(&s_why)) {
            s_server.reset();
            return;
        }
        for (const QString &name : {QStringLiteral("key.pem"), QStringLiteral("other.pem")}) {
            if (runTool(QStringLiteral("openssl"), {QStringLiteral("genpkey"), QStringLiteral("-algorithm"),
                                                    QStringLiteral("ed25519"), QStringLiteral("-out"), s_keys->filePath(name)})
                    .exitCode != 0) {
                s_why = QStringLiteral("needs openssl to make keys");
                s_server.reset();
                return;
            }
        }
        s_key = publicKeyOf(s_keys->filePath(QStringLiteral("key.pem")));
        // The second key has two uses: signing packages that a build holding the first key must
        // refuse, and giving the otherSigner layout its fingerprint.
        s_otherKey = publicKeyOf(s_keys->filePath(QStringLiteral("other.pem")));
    }
    static void TearDownTestSuite()
    {
        // Left alone, the static pointers would keep the server object and the key folder until
        // the program exits.
        s_server.reset();
        s_keys.reset();
    }

    void SetUp() override
    {
        if (!s_server)
            GTEST_SKIP() << s_why.toStdString();
        // An ed25519 public key is 32 bytes long; another size means the signing script did not
        // print one.
        ASSERT_EQ(s_key.size(), 32);
        s_server->reset();
        m_tmp = m_dir.filePath(QStringLiteral("tmp"));
        // The app gets a parent folder of its own, apart from the temporary folder, so downloads
        // and unpacked files never lie beside it.
        m_bundle = m_dir.filePath(QStringLiteral("apps/ZELK"));
        ASSERT_TRUE(QDir().mkpath(m_tmp));
        makeApp(m_bundle, QStringLiteral("1.0"), Updater::keyFingerprint(s_key), m_dir.filePath(QStringLiteral("marker")));
    }

    // Gives a new config on each call. The callbacks read the fixture's members when they are
    // called, so a test can change m_now, m_running or m_writable after the updater is built. The
    // updater uses this fixture and its m_network by pointer and must not outlive them.
    Updater::Config config()
    {
        Updater::Config c;
        c.publicKey = s_key;
        c.version = QStringLiteral("1.0");
        c.build = kRunningBuild;
        c.bundle = m_bundle;
        c.tempDir = m_tmp;
        c.pid = ::getpid();   // a swap started by mistake would wait for the test to end
        c.now = [this] { return m_now; };
        // Only counts. The process goes on after a successful install, which lets the test look at
        // what follows.
        c.quit = [this] { ++m_quits; };
        c.isRunning = [this] { return m_running; };
        c.hasProxyWork = [this] { return m_proxyWork; };
        c.writable = [this](const QString &) { return m_writable; };
        c.network = &m_network;
        return c;
    }

    // Starts a check and waits until none is under way. An unforced check that comes too early
    // starts nothing, and the wait then ends at once. Callers that need a release must still test
    // hasAvailable(), since a failed check returns here normally too.
    void check(Updater &u, bool force = true, const QUrl &base = s_server->base())
    {
        u.check(base, force);
        ASSERT_TRUE(waitFor([&] { return !u.checking(); }));
    }

    // Writes a package of the given layout into the feed and signs it into latest.json.
    QString publish(const QString &name, Layout layout, const QString &marker = {}, const QString &key = QStringLiteral("key.pem"),
                    qint64 corruptSize = 4096)
    {
        // The feed folder is served below /zelk-app/, so the package p.tar.gz is asked for as
        // /zelk-app/p.tar.gz.
        const QString pkg = s_server->feed() + QLatin1Char('/') + name;
        if (layout == Layout::corrupt) {
            // Random bytes give the exact size asked for, which the test of a too big download
            // relies on, and tar can't read them as an archive.
            writeFile(pkg, randomBytes(corruptSize));
        } else {
            const QString stage = m_dir.filePath(QStringLiteral("stage-") + name);
            const QString top = layout == Layout::nested ? QStringLiteral("x") : QStringLiteral("ZELK");
            // For nested the app is stage/x/ZELK while tar packs x; for the other layouts the app
            // and the packed folder are both stage/ZELK.
            const QString app = stage + QLatin1Char('/') + top + (layout == Layout::nested ? QStringLiteral("/ZELK") : QString());
            makeApp(app, QStringLiteral("2.0"),
                    Updater::keyFingerprint(layout == Layout::otherSigner ? s_otherKey : s_key),
                    marker.isEmpty() ? m_dir.filePath(QStringLiteral("marker")) : marker);
            // With -C the archive's entries start at the top folder's name instead of carrying the
            // path of the temporary folder.
            EXPECT_EQ(runTool(QStringLiteral("tar"), {QStringLiteral("-czf"), pkg, QStringLiteral("-C"), stage, top}).exitCode, 0);
        }
        // Whatever the layout, the manifest announces version 2.0 with build 6, one above the
        // running build, so a check offers the package and the install gets to judge its content.
        const ToolRun signing = runTool(kSignUpdate, {s_keys->filePath(key), pkg, QStringLiteral("2.0"),
                                                      QString::number(kRunningBuild + 1), QStringLiteral("更快")});
        EXPECT_EQ(signing.exitCode, 0) << signing.err.constData();
        return s_server->feed() + QStringLiteral("/latest.json");
    }

    // Shared by the whole suite and set before the first test. A null server means the setup
    // failed and the tests skip.
    static inline std::unique_ptr<FeedServer> s_server;
    static inline std::unique_ptr<QTemporaryDir> s_keys;
    static inline QString s_why;
    static inline QByteArray s_key, s_otherKey;

    QTemporaryDir m_dir;
    QString m_tmp, m_bundle;
    RecordingNetwork m_network;
    // The clock the updater sees. It stands still until a test moves it, so check times can be
    // compared exactly.
    QDateTime m_now = utc("2026-03-01T10:00:00Z");
    int m_quits = 0;
    bool m_running = false, m_proxyWork = false, m_writable = true;
};

// ---- check

TEST_F(UpdaterTest, CheckReadsTheFeedStrictly)
{
    struct Case {
        const char *name;
        const char *manifest;                 // latest.json in the feed; none: no file
        const char *basePath = "/";
        int status = 0;                       // a reply of this status in place of the file
        bool servedBelowBase = false;         // the manifest comes back from below the base's path
        const char *earlier = nullptr;        // a manifest an earlier check read
        std::optional<qint64> build = std::nullopt;   // the release found; none: nothing found
        std::optional<QString> notes = std::nullopt;
        bool fails = false;
        const char *path = "/zelk-app/latest.json";
    };
    // Holds an unknown field, x, which must not stop the manifest from being read: strictness
    // applies to the fields the updater uses.
    const char *valid = R"({"version":"2.0","build":6,"notes":"更快","zip":"zelk-app/p.tar.gz","sha256":"ab","x":1})";
    // Both 6.5 and 1e19 are proper JSON numbers but no 64-bit whole numbers, whose largest is
    // about 9.2e18. An empty feed on the real server means up to date, while a 404 or 204 answer
    // is a failed check. The row with an earlier manifest first finds build 6, then reads build 5
    // and must lose the release again.
    const Case cases[] = {
        {.name = "valid", .manifest = valid, .build = 6, .notes = u"更快"_s},
        {.name = "notes absent", .manifest = R"({"version":"2.0","build":6,"zip":"p","sha256":"ab"})", .build = 6},
        {.name = "notes null", .manifest = R"({"version":"2.0","build":6,"notes":null,"zip":"p","sha256":"ab"})", .build = 6},
        {.name = "build as a digit string", .manifest = R"({"version":"2.0","build":"6","zip":"p","sha256":"ab"})", .fails = true},
        {.name = "build not whole", .manifest = R"({"version":"2.0","build":6.5,"zip":"p","sha256":"ab"})", .fails = true},
        {.name = "build beyond 64 bits", .manifest = R"({"version":"2.0","build":1e19,"zip":"p","sha256":"ab"})", .fails = true},
        {.name = "notes of another type", .manifest = R"({"version":"2.0","build":6,"notes":3,"zip":"p","sha256":"ab"})", .fails = true},
        {.name = "sha256 missing", .manifest = R"({"version":"2.0","build":6,"zip":"p"})", .fails = true},
        {.name = "not JSON", .manifest = "{\"version\":", .fails = true},
        {.name = "running build clears a release", .manifest = R"({"version":"1.0","build":5,"zip":"p","sha256":"ab"})", .earlier = valid},
        {.name = "older build", .manifest = R"({"version":"0.9","build":4,"zip":"p","sha256":"ab"})"},
        {.name = "no content", .manifest = valid, .status = 204, .fails = true},
        {.name = "nothing published in the feed", .manifest = nullptr},
        {.name = "not found", .manifest = valid, .status = 404, .fails = true},
        {.name = "base with a path", .manifest = valid, .basePath = "/sub", .servedBelowBase = true, .build = 6,
         .notes = u"更快"_s, .path = "/sub/zelk-app/latest.json"},
        {.name = "base with a path and a slash", .manifest = valid, .basePath = "/sub/", .servedBelowBase = true, .build = 6,
         .notes = u"更快"_s, .path = "/sub/zelk-app/latest.json"},
    };
    const QString feedFile = s_server->feed() + QStringLiteral("/latest.json");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        s_server->reset();
        // A new updater for each row, so a release or failure text from the row before can't leak
        // into this one.
        Updater u(config());
        if (c.earlier) {
            writeFile(feedFile, c.earlier);
            check(u);
            ASSERT_TRUE(u.hasAvailable());
            // Also empties the request log, so the comparison at the end of the row sees only the
            // second check.
            s_server->reset();
        }
        // A manifest below a base path comes from a fault that carries it as the body, not from
        // the feed file. The bases "/sub" and "/sub/" must both lead to /sub/zelk-app/latest.json.
        if (c.servedBelowBase)
            s_server->fault({{u"kind"_s, u"status"_s}, {u"status"_s, 200}, {u"path"_s, QString::fromLatin1(c.path)},
                             {u"body"_s, QString::fromUtf8(c.manifest)}});
        else if (c.status)
            s_server->fault({{u"kind"_s, u"status"_s}, {u"status"_s, c.status}, {u"path"_s, kManifestPath}});
        if (c.manifest && !c.servedBelowBase)
            writeFile(feedFile, c.manifest);

        check(u, true, s_server->url(QString::fromLatin1(c.basePath)));
        EXPECT_FALSE(u.checking());
        // The time is set whether the check succeeded or failed.
        EXPECT_EQ(u.checkedAtOrNull(), m_now);
        EXPECT_EQ(u.state(), c.fails ? kCheckFailed : QString());
        EXPECT_EQ(u.current().available ? std::optional(u.current().available->build) : std::nullopt, c.build);
        if (c.build) {
            EXPECT_EQ(u.current().available->notes, c.notes);
        }
        // What the settings row shows after it.
        EXPECT_EQ(u.rowShortStatus(), c.fails ? u"更新出错："_s + kCheckFailed : c.build ? u"有新版本 2.0"_s : u"已是最新版本"_s);
        EXPECT_EQ(u.rowFailed(), c.fails);
        if (!c.fails && !c.build) {
            EXPECT_EQ(u.rowStatus(), u"已经是最新版本。"_s);
        }
        // Comparing the whole list also shows that a failed check is not tried again by itself.
        EXPECT_EQ(s_server->requested(), QStringList{QString::fromLatin1(c.path)});
    }
    // Every check goes to the network, and gives up on a silent server after 15 s.
    ASSERT_FALSE(m_network.requests.isEmpty());
    for (const QNetworkRequest &r : m_network.requests) {
        EXPECT_EQ(r.transferTimeout(), 15000);
        EXPECT_EQ(r.attribute(QNetworkRequest::CacheLoadControlAttribute).toInt(), int(QNetworkRequest::AlwaysNetwork));
    }
}

TEST_F(UpdaterTest, UnforcedChecksWaitSixHoursFromTheLastStartEvenAFailedOne)
{
    writeFile(s_server->feed() + QStringLiteral("/latest.json"), R"({"version":"2.0","build":6,"zip":"p","sha256":"ab"})");
    Updater u(config());
    // The minutes of each step count from here and not from the step before.
    const QDateTime start = m_now;
    struct Step {
        const char *name;
        qint64 minutes;   // after the first check
        bool force;
        bool breakFeed;   // latest.json stops being JSON
        int requests;     // in all, after this step
        QString state;
    };
    // The wait runs from the last check started, forced or not. The forced one at minute 359 moves
    // the next due time to 359 + 360 = 719, where the check runs and fails. Minute 779 is only an
    // hour after that failure, so nothing is sent. A clock set back to minute -60 lies before the
    // last start and must not trigger a check either.
    const Step steps[] = {
        {"first", 0, false, false, 1, {}},
        {"5 h 59 min later", 359, false, false, 1, {}},
        {"forced at once", 359, true, false, 2, {}},
        {"clock set back", -60, false, false, 2, {}},
        {"6 h after the forced one, which fails", 359 + 360, false, true, 3, kCheckFailed},
        {"1 h after the failed one", 359 + 420, false, false, 3, kCheckFailed},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.name);
        m_now = start.addSecs(s.minutes * 60);
        if (s.breakFeed)
            writeFile(s_server->feed() + QStringLiteral("/latest.json"), "{\"version\":");
        check(u, s.force);
        // The log is not cleared between steps, so this is the running total.
        EXPECT_EQ(s_server->requested().size(), s.requests);
        EXPECT_EQ(u.state(), s.state);
        // The release found by the first step stays on offer, even after a check that failed.
        EXPECT_TRUE(u.hasAvailable());
    }
}

TEST_F(UpdaterTest, ACheckUnderWayRefusesAnotherEvenForced)
{
    writeFile(s_server->feed() + QStringLiteral("/latest.json"), R"({"version":"2.0","build":6,"zip":"p","sha256":"ab"})");
    // Keeps the first check open long enough for the second call to meet it.
    s_server->fault({{u"kind"_s, u"delay"_s}, {u"seconds"_s, 0.5}, {u"path"_s, kManifestPath}});
    Updater u(config());
    u.check(s_server->base(), true);
    EXPECT_TRUE(u.checking());
    // Moves the clock between the two calls: had the second been accepted, its later time would
    // show as the check time below, instead of the first one's.
    m_now = m_now.addSecs(60);
    u.check(s_server->base(), true);
    ASSERT_TRUE(waitFor([&] { return !u.checking(); }));
    EXPECT_EQ(s_server->requested().size(), 1);
    EXPECT_EQ(u.checkedAtOrNull(), m_now.addSecs(-60));
    EXPECT_TRUE(u.hasAvailable());
}

TEST_F(UpdaterTest, ACheckThatFailsDuringAnInstallLeavesTheInstallsText)
{
    const QString feedFile = publish(QStringLiteral("p.tar.gz"), Layout::good);
    Updater u(config());
    check(u);
    ASSERT_TRUE(u.hasAvailable());
    // The release is already known, so breaking the manifest now makes just the next check fail.
    writeFile(feedFile, "{\"version\":");
    // The manifest's answer is held for 0.3 s and the package's for 2 s, so the check fails while
    // the download is still waiting.
    s_server->fault({{u"kind"_s, u"delay"_s}, {u"seconds"_s, 0.3}, {u"path"_s, kManifestPath}});
    s_server->fault({{u"kind"_s, u"delay"_s}, {u"seconds"_s, 2}, {u"path"_s, u"/zelk-app/p"_s}});
    // With the package gone the download ends in a 404, which keeps this test away from unpacking
    // and the swap.
    QFile::remove(s_server->feed() + QStringLiteral("/p.tar.gz"));
    u.check(s_server->base(), true);
    u.install(s_server->base());
    ASSERT_TRUE(waitFor([&] { return !u.checking(); }));
    EXPECT_TRUE(u.working());
    // The check has failed by now, but its text must not replace the progress of the install.
    EXPECT_EQ(u.state(), kDownloading);
    ASSERT_TRUE(waitFor([&] { return !u.working(); }));
    EXPECT_EQ(u.state(), QStringLiteral("ZELK 下载失败（404）"));
}

// ---- install

// The install button's decision: no install, no copy and no proxy work under way, announced
// whenever the owner tells of a change that turns it; never without a way to ask.
TEST_F(UpdaterTest, CanInstallFollowsTheCopyAndTheProxyWork)
{
    Updater u(config());
    // True without a check having found a release: the answer tells only that nothing stands in
    // the way.
    EXPECT_TRUE(u.canInstall());
    int announced = 0;
    QObject::connect(&u, &Updater::canInstallChanged, [&] { ++announced; });
    struct Step {
        bool running, proxyWork, can;
        int announced;
    };
    // The signal follows the answer and not the calls. Of four notices only the first, which turns
    // yes to no, and the last, which turns it back, announce a change.
    const Step steps[] = {{true, false, false, 1}, {true, true, false, 1}, {false, true, false, 1}, {false, false, true, 2}};
    for (const Step &step : steps) {
        m_running = step.running;
        m_proxyWork = step.proxyWork;
        u.othersBusyChanged();
        EXPECT_EQ(u.canInstall(), step.can);
        EXPECT_EQ(announced, step.announced);
    }

    Updater::Config unasked = config();
    unasked.hasProxyWork = {};
    EXPECT_FALSE(Updater(unasked).canInstall());
}

TEST_F(UpdaterTest, InstallGuardsReturnSilently)
{
    // The package is there for all rows. The row without a release differs only in that its
    // updater never checked.
    publish(QStringLiteral("p.tar.gz"), Layout::good);
    struct Case {
        const char *name;
        bool checked, running, proxyWork;
    };
    const Case cases[] = {
        {"no release", false, false, false},
        {"a copy runs", true, true, false},
        {"proxy work", true, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Updater u(config());
        if (c.checked)
            check(u);
        m_running = c.running;
        m_proxyWork = c.proxyWork;
        // Drops the check's own request, so whatever is in the log afterwards was caused by the
        // install.
        s_server->control("DELETE", QStringLiteral("requests"));
        int changes = 0;
        QObject::connect(&u, &Updater::statusChanged, [&] { ++changes; });
        u.install(s_server->base());
        // The condition never holds, so this simply runs the event loop for 100 ms and gives a
        // wrongly started install time to show itself.
        waitFor([] { return false; }, 100);
        EXPECT_EQ(changes, 0);
        EXPECT_EQ(u.state(), QString());
        EXPECT_TRUE(s_server->requested().isEmpty());
    }
    // The last row left the callbacks reporting work under way, which would block the installs
    // below as well.
    m_running = m_proxyWork = false;

    // A second install while one downloads asks for nothing more.
    Updater u(config());
    check(u);
    // The release is known but its file is gone, so the accepted download ends in a 404 and no
    // swap follows. The delay keeps it open while the second install is tried.
    QFile::remove(s_server->feed() + QStringLiteral("/p.tar.gz"));
    s_server->fault({{u"kind"_s, u"delay"_s}, {u"seconds"_s, 0.5}, {u"path"_s, u"/zelk-app/p"_s}});
    s_server->control("DELETE", QStringLiteral("requests"));
    u.install(s_server->base());
    EXPECT_FALSE(u.canInstall());
    u.install(s_server->base());
    ASSERT_TRUE(waitFor([&] { return !u.working(); }));
    EXPECT_TRUE(u.canInstall());
    EXPECT_EQ(s_server->requested(), QStringList{u"/zelk-app/p.tar.gz"_s});
    EXPECT_EQ(u.state(), u"ZELK 下载失败（404）"_s);
}

TEST_F(UpdaterTest, InstallRefusesWhatIsNotProvenAndCleansUp)
{
    // It listens but never accepts, so a followed redirect would stay visible as a pending
    // connection.
    QTcpServer elsewhere;   // another origin a redirect points to
    ASSERT_TRUE(elsewhere.listen(QHostAddress::LocalHost));
    enum class Sha { same, upper, wrong };
    enum class Signature { byKey, missing, byOtherKey, damaged, garbled };
    struct Case {
        const char *name;
        QString state{};
        bool downloads = true;           // the package is asked for
        bool unpacked = false;           // got as far as tar
        Layout layout = Layout::good;
        Sha sha = Sha::same;
        Signature signature = Signature::byKey;
        const char *zip = nullptr;       // replaces the manifest's; %1: the server's port
        const char *basePath = "/";
        bool keyBuiltIn = true;
        bool writable = true;
        const char *bundle = nullptr;
        bool redirect = false;
    };
    // Three of the endings that several rows share. This one means the archive was unpacked but
    // has no ZELK folder at its top.
    const QString noApp = QStringLiteral("更新包里找不到 ZELK");
    const QString badAddress = QStringLiteral("ZELK 更新地址不正确");
    const QString location = QStringLiteral("请先把 ZELK 放到自己有写入权限的文件夹，再从那里打开，才能自动更新");
    // Rows for something that must be accepted, such as an upper-case digest, use the nested
    // layout: reaching noApp proves that digest and signature passed, and it stops short of the
    // swap. "localhost" is refused although it leads to the same machine, because the base names
    // the host as 127.0.0.1.
    const Case cases[] = {
        {.name = "folder not writable", .state = location, .downloads = false, .writable = false},
        {.name = "installed under /usr", .state = location, .downloads = false, .bundle = "/usr/lib/zelk/ZELK"},
        {.name = "package on another host name", .state = badAddress, .downloads = false,
         .zip = "http://localhost:%1/zelk-app/p.tar.gz"},
        {.name = "package over another scheme", .state = badAddress, .downloads = false, .zip = "file:///etc/passwd"},
        {.name = "relative to a base without slash", .state = noApp, .unpacked = true, .layout = Layout::nested,
         .basePath = "/feed"},
        {.name = "not found", .state = u"ZELK 下载失败（404）"_s, .zip = "zelk-app/gone.tar.gz"},
        {.name = "upper-case digest", .state = noApp, .unpacked = true, .layout = Layout::nested, .sha = Sha::upper},
        {.name = "wrong digest", .state = u"ZELK 更新包校验失败，请稍后再试"_s, .sha = Sha::wrong},
        {.name = "no signature", .state = kBadSignature, .signature = Signature::missing},
        {.name = "one bit of the signature flipped", .state = kBadSignature, .signature = Signature::damaged},
        {.name = "signature not base64", .state = kBadSignature, .signature = Signature::garbled},
        {.name = "signed by another key", .state = kBadSignature, .signature = Signature::byOtherKey},
        {.name = "no key built in", .state = u"这个 ZELK 版本没有内置签名密钥，无法核对新版本的签名，已停止更新"_s,
         .keyBuiltIn = false},
        {.name = "redirect to another port", .state = u"ZELK 下载失败（302）"_s, .redirect = true},
        {.name = "nested folder", .state = noApp, .unpacked = true, .layout = Layout::nested},
        {.name = "corrupt archive", .state = u"ZELK 更新失败（tar 出错）"_s, .unpacked = true, .layout = Layout::corrupt},
        {.name = "made for another key", .state = kOtherSigner, .unpacked = true, .layout = Layout::otherSigner},
    };
    // Each package is made and signed once; the rows edit its manifest.
    QHash<QString, QJsonObject> signedManifests;
    const QString feedFile = s_server->feed() + QStringLiteral("/latest.json");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Only faults and the log are cleared. A full reset would also delete the packages that
        // later rows use again.
        s_server->clear();
        const QString key = c.signature == Signature::byOtherKey ? u"other.pem"_s : u"key.pem"_s;
        // Names the package by layout number and the first five characters of the key file, so
        // each combination is made once: the good layout signed with key.pem is p-0-key.p.tar.gz,
        // and with other.pem it is p-0-other.tar.gz.
        const QString name = u"p-%1-%2.tar.gz"_s.arg(int(c.layout)).arg(key.left(5));
        if (!signedManifests.contains(name)) {
            publish(name, c.layout, {}, key);
            signedManifests.insert(name, readJson(feedFile));
        }
        // This is a copy, so the changes below do not reach the manifest kept for later rows.
        QJsonObject manifest = signedManifests.value(name);
        if (c.sha == Sha::upper)
            manifest[u"sha256"] = manifest[u"sha256"].toString().toUpper();
        // As long as a real SHA-256 in hex, 64 digits, so the row fails on the comparison and not
        // on the form.
        if (c.sha == Sha::wrong)
            manifest[u"sha256"] = QString(64, QLatin1Char('0'));
        if (c.signature == Signature::missing)
            manifest.remove(u"signature");
        if (c.signature == Signature::damaged) {
            // Changes the lowest bit of one byte and encodes the result again, so the text is
            // still proper base64 of the right length and only the verification can refuse it.
            QByteArray sig = QByteArray::fromBase64(manifest[u"signature"].toString().toLatin1());
            sig[10] = char(sig[10] ^ 0x01);
            manifest[u"signature"] = QString::fromLatin1(sig.toBase64());
        }
        // Neither "!" nor "*" belongs to the base64 alphabet.
        if (c.signature == Signature::garbled)
            manifest[u"signature"] = manifest[u"signature"].toString().left(20) + u"!*"_s;
        if (c.zip) {
            const QString zip = QString::fromLatin1(c.zip);
            // The port is known only once the server runs, so a full address in the table leaves a
            // place for it.
            manifest[u"zip"] = zip.contains(u"%1") ? zip.arg(s_server->base().port()) : zip;
        }
        writeJson(feedFile, manifest);
        // Means nothing for rows whose zip is a full address, but those expect no request, so it
        // is not compared there.
        const QString packagePath = QLatin1Char('/') + manifest[u"zip"].toString();
        if (c.redirect)
            s_server->fault({{u"kind"_s, u"redirect"_s}, {u"path"_s, packagePath},
                             {u"location"_s, u"http://127.0.0.1:%1%2"_s.arg(elsewhere.serverPort()).arg(packagePath)}});

        Updater::Config cfg = config();
        if (!c.keyBuiltIn)
            cfg.publicKey.clear();
        if (c.bundle)
            cfg.bundle = QString::fromLatin1(c.bundle);
        // Set in each row, since the fixture's member would otherwise keep the value of the row
        // before.
        m_writable = c.writable;
        Updater u(cfg);
        check(u);
        // Finding a release does not verify it. Rows with a missing or damaged signature are
        // offered too, and the refusal comes during the install.
        ASSERT_TRUE(u.hasAvailable());
        // A build without a key says so on the banner before anything is tried.
        EXPECT_EQ(u.installsItself(), c.keyBuiltIn);
        if (!c.keyBuiltIn) {
            EXPECT_EQ(u.bannerDetail(), u"这个 ZELK 版本没有内置签名密钥，不能自己安装更新：请下载新版本后手动安装。"_s);
            // The settings row says why it offers no install button, as the banner does.
            EXPECT_EQ(u.rowShortStatus(), u"有新版本 "_s + u.availableVersion() + u"：这个版本不能自己安装，请下载后手动安装"_s);
            EXPECT_TRUE(u.rowStatus().endsWith(u.bannerDetail())) << u.rowStatus().toStdString();
        }
        s_server->control("DELETE", QStringLiteral("requests"));

        // Records each state as it is announced, since a short one could pass unseen between two
        // looks at state().
        QStringList states;
        QObject::connect(&u, &Updater::stateChanged, [&] { states << u.state(); });
        int ticksWhileUnpacking = 0;
        QMap<QString, mode_t> modes;   // of the download and the unpack folder, while tar runs
        QTimer ticker;
        // Runs on each pass of the event loop but acts only while the state says installing. If
        // the updater waited for tar by blocking, the ticks would stay at 0.
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            if (!u.working() || u.state() != kInstalling)
                return;
            ++ticksWhileUnpacking;
            for (const QString &name : entryNames(m_tmp)) {
                struct stat st {};
                // An entry can vanish between the listing and this call, so a failed stat is
                // passed over. The key drops the changing end of the name: "zelk-update-X" is
                // stored as "zelk-update". The mask keeps the permission bits and leaves out the
                // file type.
                if (::stat(QFile::encodeName(m_tmp + QLatin1Char('/') + name).constData(), &st) == 0)
                    modes.insert(name.section(QLatin1Char('-'), 0, 1), st.st_mode & 07777);
            }
        });
        ticker.start(0);
        // A base of "/feed" has no closing slash, so a relative zip replaces that last part:
        // "zelk-app/p.tar.gz" becomes /zelk-app/p.tar.gz.
        u.install(s_server->url(QString::fromLatin1(c.basePath)));
        ASSERT_TRUE(waitFor([&] { return !u.working(); }));
        ticker.stop();

        EXPECT_EQ(u.state(), c.state);
        // A folder that can't be updated is refused before the download text appears. A bad
        // address is refused after it, though still without a request.
        EXPECT_EQ(states.contains(kDownloading), c.state != location);
        EXPECT_EQ(states.contains(kInstalling), c.unpacked);
        if (c.unpacked) {
            EXPECT_GT(ticksWhileUnpacking, 0) << "the event loop stood still while tar ran";
            // Both are open to their owner alone. A name the ticker never saw reads as 0 and fails
            // here.
            EXPECT_EQ(modes.value(u"zelk-download"_s), 0600u);
            EXPECT_EQ(modes.value(u"zelk-update"_s), 0700u);
        }
        EXPECT_EQ(s_server->requested(), c.downloads ? QStringList{packagePath} : QStringList());
        EXPECT_FALSE(elsewhere.hasPendingConnections());
        EXPECT_TRUE(u.hasAvailable());
        // The release found stays offered, and the row tells of the failure, with its reason, in
        // the error colour.
        EXPECT_EQ(u.rowShortStatus(), u"更新出错："_s + c.state);
        EXPECT_TRUE(u.rowFailed());
        // Download and unpack folder must be gone after each kind of failure, not only after a
        // success.
        EXPECT_EQ(entryNames(m_tmp), QStringList());
        EXPECT_EQ(readFile(m_bundle + QStringLiteral("/VERSION")), "1.0");
        EXPECT_EQ(m_quits, 0);
    }
}

// A package bigger than the room for it is stopped, and the user told why, before it fills the
// disk.
TEST_F(UpdaterTest, ADownloadBiggerThanItsRoomIsStoppedBeforeItFillsTheDisk)
{
    QString why;
    std::unique_ptr<LoopVolume> small;
    // A small volume can't be made on every machine. Without one, the row that needs it is noted
    // as not run and the other still counts.
    if (LoopVolume::available(LoopVolume::Kind::ext4, &why)) {
        small = std::make_unique<LoopVolume>(LoopVolume::Kind::ext4, 16 * 1024 * 1024);
        ASSERT_TRUE(small->ok() && small->mount()) << small->error().toStdString();
    }
    // 24 MiB of random bytes, more than the 16 MiB volume holds. The content need not be an
    // archive, since the download is stopped before anything is unpacked.
    publish(QStringLiteral("big.tar.gz"), Layout::corrupt, {}, QStringLiteral("key.pem"), 24 << 20);
    struct Case {
        const char *name;
        bool onSmallVolume;
        qint64 limit;
        QString state;
    };
    // Each row leaves a single bound within reach: 2 GiB is far above the package, so only the
    // free space can stop the first, while 1 << 20 bytes, shown as 1 MB, stops the second. The
    // free-space text is compared up to its bracket because the amount after it varies.
    const Case cases[] = {
        {"more than the folder's free space", true, qint64(2) << 30, u"ZELK 更新包超过下载文件夹的剩余空间（"_s},
        {"more than the package limit", false, 1 << 20, u"ZELK 更新包超过 1 MB，已停止下载"_s},
    };
    QStringList notRun;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.onSmallVolume && !small) {
            notRun << QString::fromUtf8(c.name);
            continue;
        }
        Updater::Config cfg = config();
        // A subfolder and not the mount point itself: the root of an ext4 volume normally holds
        // lost+found, which would spoil the check for an empty folder.
        cfg.tempDir = c.onSmallVolume ? small->mountPoint() + QStringLiteral("/tmp") : m_tmp;
        cfg.maxDownload = c.limit;
        const char *const ownFolder = "the download folder, on the test's small drive that stands in for the system's temporary folder";
        qint64 freeBefore = 0;
        {
            DriveTouch touch(ownFolder);
            ASSERT_TRUE(QDir().mkpath(cfg.tempDir));
            // Measured after the folder is made, so its own blocks are not mistaken for something
            // the download left.
            freeBefore = QStorageInfo(cfg.tempDir).bytesAvailable();
        }
        Updater u(cfg);
        check(u);
        ASSERT_TRUE(u.hasAvailable());
        {
            DriveTouch touch(ownFolder);
            u.install(s_server->base());
        }
        ASSERT_TRUE(waitFor([&] { return !u.working(); }));
        EXPECT_TRUE(u.state().startsWith(c.state)) << u.state().toStdString();
        EXPECT_TRUE(u.state().endsWith(u"，已停止下载"_s)) << u.state().toStdString();
        DriveTouch touch(ownFolder);
        EXPECT_EQ(entryNames(cfg.tempDir), QStringList());
        if (c.onSmallVolume) {
            // Allows 1 MiB for the file system's own bookkeeping; a leftover download that had
            // filled the volume would go well past that.
            EXPECT_GE(QStorageInfo(cfg.tempDir).bytesAvailable(), freeBefore - (1 << 20));
        }
        EXPECT_EQ(readFile(m_bundle + QStringLiteral("/VERSION")), "1.0");
    }
    // The cases run are checked above; the ones this machine can't run say so.
    if (!notRun.isEmpty())
        GTEST_SKIP() << "not run: " << notRun.join(u", "_s).toStdString() << " (needs a small volume: " << why.toStdString() << ")";
}

// ---- the swap

namespace {

// The paths are built from dir, so dir has to stay the first member. Only dir exists at the start;
// the tests create what they need at the other paths.
struct SwapPlace {
    QTemporaryDir dir;
    QString bundle = dir.filePath(QStringLiteral("opt/ZELK"));
    QString unpack = dir.filePath(QStringLiteral("tmp/zelk-update-X"));
    QString marker = dir.filePath(QStringLiteral("marker"));
};

// Runs the swap script for a stand-in process that ends after a moment, as the app does after
// its quit; the test reaps the stand-in so that its PID really goes away. `tools`, when given,
// comes first on the script's PATH.
void runSwapScript(const SwapPlace &p, const QString &tools = {})
{
    ChildProcess standIn;
    // Must outlast the 100 ms for which the script is watched below, or the check that it waits
    // would prove nothing.
    ASSERT_TRUE(standIn.start(QStringLiteral("sleep"), {QStringLiteral("0.3")}));
    // The list is for env, which runs /bin/sh. After -c and the script text, "zelk-update" becomes
    // $0, and the app's place, the new app and the unpack folder become $1, $2 and $3.
    QStringList args{QStringLiteral("/bin/sh"), QStringLiteral("-c"), Updater::swapScript(standIn.pid()),
                     QStringLiteral("zelk-update"), p.bundle, p.unpack + QStringLiteral("/ZELK"), p.unpack};
    // env reads assignments standing before the command, so the changed PATH has to come first in
    // the list.
    if (!tools.isEmpty())
        args.prepend(QStringLiteral("PATH=") + tools + u':' + qEnvironmentVariable("PATH"));
    ChildProcess script;
    ASSERT_TRUE(script.start(QStringLiteral("env"), args));
    EXPECT_FALSE(script.waitForFinished(100)) << "the swap did not wait for the process";
    ASSERT_TRUE(standIn.waitForFinished());
    ASSERT_TRUE(script.waitForFinished(10000));
    EXPECT_EQ(script.exitCode(), 0) << script.readAllStandardError().constData();
}

// An ASSERT that fails in runSwapScript() leaves just that function, so the wrapper is needed to
// stop here too. The marker gets a wait of its own because the relaunched app may write it after
// the script has ended.
void runSwap(const SwapPlace &p)
{
    ASSERT_NO_FATAL_FAILURE(runSwapScript(p));
    ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(p.marker); }, 10000)) << "nothing was relaunched";
}

} // namespace

TEST(UpdateSwap, PutsTheNewFolderInPlaceAndStartsIt)
{
    SwapPlace p;
    makeApp(p.bundle, QStringLiteral("1.0"), QStringLiteral("fp"), p.marker);
    makeApp(p.unpack + QStringLiteral("/ZELK"), QStringLiteral("2.0"), QStringLiteral("fp"), p.marker);
    runSwap(p);
    EXPECT_EQ(readFile(p.marker), "2.0\n");
    EXPECT_EQ(readFile(p.bundle + QStringLiteral("/VERSION")), "2.0");
    // The listing includes names that start with a dot, so a working folder left beside the app
    // would show here.
    EXPECT_EQ(entryNames(p.dir.filePath(QStringLiteral("opt"))), QStringList{u"ZELK"_s});
    EXPECT_FALSE(QFileInfo::exists(p.unpack));
}

TEST(UpdateSwap, WithoutTheNewFolderStartsTheOldOneAgain)
{
    SwapPlace p;
    makeApp(p.bundle, QStringLiteral("1.0"), QStringLiteral("fp"), p.marker);
    // The unpack folder exists but holds no ZELK, so there is nothing to put in place.
    ASSERT_TRUE(QDir().mkpath(p.unpack));
    runSwap(p);
    EXPECT_EQ(readFile(p.marker), "1.0\n");
    EXPECT_EQ(readFile(p.bundle + QStringLiteral("/VERSION")), "1.0");
    EXPECT_EQ(entryNames(p.dir.filePath(QStringLiteral("opt"))), QStringList{u"ZELK"_s});
    EXPECT_FALSE(QFileInfo::exists(p.unpack));
}

// Once the app has left its place, neither folder can move into it (a failing drive): both
// stay beside the place, whole, and the previous version starts from there, told so.
TEST(UpdateSwap, BothMovesBackFailingStartThePreviousVersionFromBesideThePlace)
{
    SwapPlace p;
    makeApp(p.bundle, QStringLiteral("1.0"), QStringLiteral("fp"), p.marker);
    makeApp(p.unpack + QStringLiteral("/ZELK"), QStringLiteral("2.0"), QStringLiteral("fp"), p.marker);
    // A stand-in mv: moves into the app's place fail; every other move is the real one.
    const QString tools = p.dir.filePath(QStringLiteral("tools"));
    const QString moves = p.dir.filePath(QStringLiteral("moves"));
    // The empty loop leaves the last argument, the destination, in "to". Each call is logged
    // before it fails or goes on to the real mv. This works because the swap script calls mv by
    // its bare name, while the launcher's /bin/mv passes it by and stays out of the log.
    writeFile(tools + QStringLiteral("/mv"), QStringLiteral("#!/bin/sh\n"
                                                            "for to; do :; done\n"
                                                            "echo \"$*\" >> '%1'\n"
                                                            "if [ \"$to\" = '%2' ]; then echo 'mv: Input/output error' >&2; exit 1; fi\n"
                                                            "exec /bin/mv \"$@\"\n")
                                                 .arg(moves, p.bundle)
                                                 .toUtf8());
    QFile::setPermissions(tools + QStringLiteral("/mv"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    runSwapScript(p, tools);

    const QString opt = p.dir.filePath(QStringLiteral("opt"));
    // The script picks the name of its working folder, so the test reads it from disk and checks
    // only the start.
    const QStringList left = entryNames(opt);
    ASSERT_EQ(left.size(), 1) << left.join(u' ').toStdString();
    EXPECT_TRUE(left[0].startsWith(u".zelk-update-"_s)) << left[0].toStdString();
    const QString stage = opt + u'/' + left[0];
    EXPECT_EQ(readFile(stage + QStringLiteral("/previous.app/VERSION")), "1.0");
    EXPECT_EQ(readFile(stage + QStringLiteral("/new.app/VERSION")), "2.0");
    EXPECT_TRUE(QFileInfo(stage + QStringLiteral("/previous.app/zelk")).isExecutable());
    // The order matters: the new app is brought beside the place first, then the old one moves
    // out, so the place stays empty as briefly as possible. The third move puts the new app in and
    // the fourth, after that failed, tries to put the old one back.
    EXPECT_EQ(readFile(moves), (QStringList{p.unpack + QStringLiteral("/ZELK ") + stage + QStringLiteral("/new.app"),
                                            p.bundle + u' ' + stage + QStringLiteral("/previous.app"),
                                            stage + QStringLiteral("/new.app ") + p.bundle,
                                            stage + QStringLiteral("/previous.app ") + p.bundle}
                                               .join(u'\n') + u'\n')
                                  .toUtf8());
    EXPECT_FALSE(QFileInfo::exists(p.unpack));
    ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(p.marker); }, 10000)) << "nothing was started";
    // The launcher writes its version, then the folder it was left in, then the place it belongs
    // to.
    EXPECT_EQ(readFile(p.marker), "1.0 " + (stage + QStringLiteral("/previous.app ") + p.bundle).toUtf8() + "\n");
}

// ---- end to end

TEST_F(UpdaterTest, InstalledAppUpdatesItselfAndRelaunches)
{
    // Installs the real build into an empty prefix, so the update runs on the folder layout that
    // users get and not on the one makeApp() writes.
    QTemporaryDir prefix;
    const ToolRun install = runTool(QStringLiteral("cmake"), {QStringLiteral("--install"), QStringLiteral(ZELK_BUILD_DIR),
                                                              QStringLiteral("--prefix"), prefix.path()});
    ASSERT_EQ(install.exitCode, 0) << install.err.constData();
    const QString app = prefix.filePath(QStringLiteral("opt/ZELK"));
    for (const char *file : {"zelk", "bin/zelk", "zelk.svg", "share/zelk/update-signer"})
        EXPECT_TRUE(QFileInfo::exists(app + QLatin1Char('/') + QLatin1String(file))) << file;
    EXPECT_TRUE(QFileInfo(app + QStringLiteral("/zelk")).isExecutable());
    const QString entry = prefix.filePath(QStringLiteral("share/applications/zelk.desktop"));
    const ToolRun validate = runTool(QStringLiteral("desktop-file-validate"), {entry});
    EXPECT_EQ(validate.exitCode, 0) << validate.out.constData() << validate.err.constData();
    // The prefix is a new temporary folder on each run, so the entry can name the right path only
    // if the install step fills it in.
    EXPECT_TRUE(readFile(entry).contains("Exec=\"" + QFile::encodeName(app) + "/zelk\""));

    const QString marker = m_dir.filePath(QStringLiteral("relaunched"));
    // The marker differs from the fixture's, so it can only come from the new version's launcher.
    publish(QStringLiteral("ZELK-2.0-6.tar.gz"), Layout::good, marker);
    ChildProcess standIn;   // the running app, which ends after its quit
    ASSERT_TRUE(standIn.start(QStringLiteral("sleep"), {QStringLiteral("0.5")}));
    Updater::Config cfg = config();
    cfg.bundle = app;
    // Replaces the test's own PID, for whose end the swap would otherwise wait.
    cfg.pid = standIn.pid();
    Updater u(cfg);
    check(u);
    ASSERT_TRUE(u.hasAvailable());
    EXPECT_EQ(u.current().available->build, kRunningBuild + 1);
    u.install(s_server->base());
    ASSERT_TRUE(waitFor([&] { return !u.working(); }));
    // Success leaves the installing text in place; a failure would have replaced it with its
    // reason.
    EXPECT_EQ(u.state(), kInstalling);
    EXPECT_EQ(m_quits, 1);

    // Handed off: the quit did not end this process, and a second install would swap twice.
    s_server->control("DELETE", QStringLiteral("requests"));
    u.install(s_server->base());
    EXPECT_FALSE(u.working());
    EXPECT_TRUE(s_server->requested().isEmpty());

    // The swap waits for this PID to go away, and an ended child keeps its PID until it is reaped
    // here.
    ASSERT_TRUE(standIn.waitForFinished());
    ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(marker); }, 10000)) << "the new version was not started";
    // Just the version: the launcher was told of no failed swap.
    EXPECT_EQ(readFile(marker), "2.0\n");
    EXPECT_EQ(readFile(app + QStringLiteral("/VERSION")), "2.0");
    EXPECT_EQ(readFile(app + QStringLiteral("/share/zelk/update-signer")).trimmed(), Updater::keyFingerprint(s_key).toLatin1());
    // Waited for separately, since the marker alone does not show that the cleaning up is done.
    ASSERT_TRUE(waitFor([&] { return entryNames(m_tmp).isEmpty(); }, 10000)) << entryNames(m_tmp).join(u' ').toStdString();
    EXPECT_EQ(entryNames(prefix.filePath(QStringLiteral("opt"))), QStringList{u"ZELK"_s});
}
