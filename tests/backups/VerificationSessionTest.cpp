// The verification sheet's work against backups the engine wrote, in MHL 1.1 and ASC MHL.
#include "DriveGuard.h"
#include "HistoryStore.h"
#include "LoopVolume.h"
#include "MainThreadWatch.h"
#include "NewestMailbox.h"
#include "QmlHarness.h"
#include "runs/Runs.h"
#include "ViewRest.h"
#include "account/AuthStore.h"
#include "backups/Backups.h"
#include "model/AppModel.h"
#include "platform/SettingsStore.h"
#include "setup/Sources.h"
#include "OffloadEngine.h"
#include "TaskClock.h"
#include "TestFiles.h"
#include "VerificationSession.h"
#include "WaitFor.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <signal.h>

namespace {

// Holds every read of a verifier until released: the test decides when a folder's work goes on.
// A verifier reads its clock at each file, so the clock is the gate.
struct ReadGate final : TaskClock {
    // Mutable because now() is const yet has to lock, wait and count; the condition variable and
    // the two counters below are mutable for the same reason.
    mutable std::mutex lock;
    mutable std::condition_variable changed;
    bool open = false;
    mutable bool waiting = false;   // under lock
    mutable double seconds = 0;

    // Runs on a verifier's thread and blocks there until release(). Afterwards each call returns
    // one second more than the last, counting up from 1 across all threads that share the gate.
    double now() const override
    {
        std::unique_lock<std::mutex> l(lock);
        waiting = true;
        // The predicate is checked under the lock before sleeping, so a release() that came first
        // is not lost. With the gate open the lock is never given up here, and isWaiting() cannot
        // catch a passing reader.
        changed.wait(l, [this] { return open; });
        waiting = false;
        return seconds += 1;
    }
    void after(int, QObject *, std::function<void()>) override {}   // no verifier waits on it
    bool isWaiting()
    {
        std::lock_guard<std::mutex> l(lock);
        return waiting;
    }
    // One way: nothing sets open back to false, so one call lets through the readers held now and
    // those still to come.
    void release()
    {
        {
            // The inner scope drops the lock before notify_all(), so a woken reader does not run
            // straight into a mutex still held here.
            std::lock_guard<std::mutex> l(lock);
            open = true;
        }
        changed.notify_all();
    }
};

// A card of three files (and `big`) copied by the engine to two backups; the backup folders.
QStringList backUp(const QTemporaryDir &tmp, const QString &name, ManifestFormat format, const QByteArray &big = {})
{
    // Card and backup folders all carry the name, so several cards can live in one temporary
    // folder without mixing.
    const QString card = tmp.filePath(name + QStringLiteral("-card"));
    writeFile(card + QStringLiteral("/CLIP/C001.MXF"), randomBytes(300'000, 1));
    writeFile(card + QStringLiteral("/CLIP/C002.MXF"), randomBytes(120'000, 2));
    writeFile(card + QStringLiteral("/INDEX.XML"), "<index/>");
    if (!big.isEmpty())
        writeFile(card + QStringLiteral("/CLIP/BIG.MXF"), big);
    const QStringList destinations{tmp.filePath(name + QStringLiteral("-b1")), tmp.filePath(name + QStringLiteral("-b2"))};
    for (const QString &d : destinations)
        EXPECT_TRUE(QDir().mkpath(d));
    OffloadEngine engine;
    const OffloadOptions options(false, {}, format, std::nullopt);
    auto record = engine.run({card, name, std::nullopt}, destinations, QStringLiteral("Project"), options);
    // The error text is read only when there is no record; the conditional keeps error() from
    // being called on a success.
    EXPECT_TRUE(record) << (record ? "" : record.error().message.toStdString());
    if (record) {
        EXPECT_TRUE(record->success());
    }
    // The engine puts the card's copy in a folder of the given name inside each destination: for
    // A001 these are A001-b1/A001 and A001-b2/A001. The paths are returned even if a check above
    // has failed.
    return {destinations[0] + u'/' + name, destinations[1] + u'/' + name};
}

// Changes content but neither size nor name, so a verifier has to compare hashes to notice. The
// ASSERTs here and in spoil() leave just the helper; the calling test goes on.
void flipByte(const QString &path, qint64 at)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    f.seek(at);
    char byte = 0;
    f.getChar(&byte);
    // Reading moved the position one past the byte, so it is set back before writing.
    f.seek(at);
    // XOR with a non-zero mask changes whatever value was there, so the byte cannot end up equal
    // to the original.
    f.putChar(char(byte ^ 0x20));
}

// B001's backup with one byte flipped, one file gone and one file added; C001's without its
// manifest.
void spoil(const QString &changed, const QString &unlisted, ManifestFormat format)
{
    // Offset 1000 lies well inside the 300,000 bytes backUp() writes to this file, so the file
    // does not grow.
    flipByte(changed + "/CLIP/C001.MXF", 1000);
    ASSERT_TRUE(QFile::remove(changed + "/INDEX.XML"));
    writeFile(changed + "/CLIP/EXTRA.MXF", "not listed");
    // Where the manifest lives depends on the format: an ascmhl folder for ASC MHL, .mhl files
    // directly in the backup folder for MHL 1.1. The media files stay untouched in both cases.
    if (format == ManifestFormat::ascMHL)
        ASSERT_TRUE(QDir(unlisted + "/ascmhl").removeRecursively());
    else
        for (const QString &m : QDir(unlisted).entryList({"*.mhl"}, QDir::Files))
            ASSERT_TRUE(QFile::remove(unlisted + u'/' + m));
}

class VerificationSessionTest : public ::testing::TestWithParam<ManifestFormat> {
protected:
    // The :: is needed: inside the class the member's name hides the free function, which takes
    // the temporary folder and format as well.
    QStringList backUp(const QString &name, const QByteArray &big = {}) { return ::backUp(tmp, name, GetParam(), big); }
    using Targets = std::vector<VerificationRequest::Target>;
    static VerificationRequest::Target target(const QString &folder) { return {QUrl::fromLocalFile(folder), std::nullopt}; }
    static VerificationRequest request(const Targets &targets) { return {QUuid::createUuid(), "A001", targets}; }

    // Runs a session over the targets to its end.
    QVariantList verify(const Targets &targets)
    {
        VerificationSession session;
        session.setRequest(request(targets));
        session.start();
        EXPECT_TRUE(waitFor([&] { return !session.running(); }));
        EXPECT_TRUE(session.currentFolder().isEmpty());
        // The session dies when this method returns, so its rows are kept in the fixture for
        // rowTexts() to read afterwards.
        rows = session.rows();
        return session.results();
    }
    // What the last session's rows say, piece by piece: a folder, a verdict, a file, a foot.
    QStringList rowTexts() const
    {
        // Verdict rows are written as tone then text, as in "good 全部一致 ✓". A kind without a case
        // of its own, such as "foot", comes out as its bare name.
        QStringList out;
        for (const QVariant &r : rows) {
            const QVariantMap m = r.toMap();
            const QString kind = m.value("kind").toString();
            out << (kind == "head"      ? "head " + m.value("folder").toString()
                    : kind == "verdict" ? m.value("tone").toString() + " " + m.value("text").toString()
                    : kind == "file"    ? m.value("relativePath").toString() + " " + m.value("label").toString()
                                        : kind);
        }
        return out;
    }
    // One "path label" string for each file the result lists; an intact folder gives an empty
    // list.
    static QStringList labels(const QVariant &result)
    {
        QStringList out;
        for (const QVariant &f : result.toMap().value("files").toList())
            out << f.toMap().value("relativePath").toString() + " " + f.toMap().value("label").toString();
        return out;
    }
    // Workers can outlive their session. Waiting here keeps them from reading in tmp while it is
    // removed, and since the count is shared by all sessions, from being counted in the next test.
    void TearDown() override
    {
        EXPECT_TRUE(waitFor([] { return VerificationSession::workersRunning() == 0; }));
    }

    QTemporaryDir tmp;
    QVariantList rows;
};

} // namespace

TEST_P(VerificationSessionTest, IntactChangedAndMissingFoldersEachGetTheirVerdict)
{
    const QStringList a = backUp("A001");
    const QStringList b = backUp("B001");
    const QStringList c = backUp("C001");
    spoil(b[0], c[0], GetParam());
    // The good, absent, altered and manifestless folders are mixed so that each bad one is
    // followed by another; the indices below follow this order, not the order of finishing.
    const QVariantList results = verify({target(a[0]), target(tmp.filePath("gone/A001")), target(b[0]), target(c[0]), target(a[1])});
    ASSERT_EQ(results.size(), 5);
    const auto field = [&](int i, const char *key) { return results[i].toMap().value(key); };
    EXPECT_EQ(field(0, "folder").toString(), a[0]);
    EXPECT_EQ(field(0, "outcome").toString(), "verified");
    EXPECT_TRUE(field(0, "success").toBool());
    EXPECT_TRUE(labels(results[0]).isEmpty());
    EXPECT_EQ(field(1, "outcome").toString(), "offline");
    // The outcome and success are separate: "verified" says the folder was checked to its end,
    // success whether everything matched. Here the check finished and found three differences.
    EXPECT_EQ(field(2, "outcome").toString(), "verified");
    EXPECT_FALSE(field(2, "success").toBool());
    // Listed files come first and the unlisted one last. CLIP/C002.MXF was left alone and so does
    // not appear.
    EXPECT_EQ(labels(results[2]), (QStringList{"CLIP/C001.MXF 不一致 · 哈希与清单不符", "INDEX.XML 文件缺失", "CLIP/EXTRA.MXF 清单外文件"}));
    EXPECT_EQ(field(3, "outcome").toString(), "failed");
    EXPECT_EQ(field(3, "message").toString(), QStringLiteral("备份目录里找不到 MHL 1.1 或 ASC MHL 清单"));
    // The folder after them all is still verified.
    EXPECT_EQ(field(4, "outcome").toString(), "verified");
    EXPECT_TRUE(field(4, "success").toBool());
    // The sheet's rows: each folder's card, its verdict or its files.
    EXPECT_EQ(rowTexts(), (QStringList{"head " + a[0], "good 全部一致 ✓", "foot",
                                       "head " + tmp.filePath("gone/A001"), "dim 未连接，未复核", "foot",
                                       "head " + b[0], "CLIP/C001.MXF 不一致 · 哈希与清单不符", "INDEX.XML 文件缺失",
                                       "CLIP/EXTRA.MXF 清单外文件", "foot",
                                       "head " + c[0], "bad 备份目录里找不到 MHL 1.1 或 ASC MHL 清单", "foot",
                                       "head " + a[1], "good 全部一致 ✓", "foot"}));
}

TEST_P(VerificationSessionTest, NoTargetsEndsAtOnce)
{
    VerificationSession session;
    // A session counts as running before start(), so the other tests' waits for !running() cannot
    // pass on one that has not begun.
    EXPECT_TRUE(session.running());
    session.setRequest(request({}));
    session.start();
    // Checked without waiting: with nothing to read, start() itself has to end the session before
    // it returns.
    EXPECT_FALSE(session.running());
    EXPECT_TRUE(session.results().isEmpty());
}

TEST_P(VerificationSessionTest, CancelStopsEveryFolderInProgressAndOneNotThereIsOffline)
{
    const QStringList a = backUp("A001", randomBytes(9 * 1024 * 1024, 7));
    // Made before the session and so destroyed after it, since the session is handed a reference
    // to this clock.
    const auto held = std::make_shared<ReadGate>();
    ReadGate &gate = *held;
    VerificationSession session(gate);
    session.setRequest(request({target(a[0]), target(a[1]), target(tmp.filePath("gone/A001"))}));
    session.start();
    // From here a verifier is known to be held inside a folder, so the cancel below falls in the
    // middle of the work and not before or after it.
    ASSERT_TRUE(waitFor([&] { return gate.isWaiting(); }));
    ASSERT_TRUE(waitFor([&] { return session.hasProgress(); }));
    // Two folders are in progress at once; the one reported is the first in the request's order.
    EXPECT_EQ(session.currentFolder(), a[0]);
    EXPECT_EQ(session.completedFiles(), 0);
    EXPECT_GT(session.totalFiles(), 0);

    session.cancel();
    // cancel() is a request: the session stays running while its workers are still held at the
    // gate, and ends after they have been let go.
    EXPECT_TRUE(session.cancelling());
    EXPECT_TRUE(session.running());
    gate.release();
    ASSERT_TRUE(waitFor([&] { return !session.running(); }));
    QStringList outcomes;
    for (const QVariant &r : session.results())
        outcomes << r.toMap().value("outcome").toString();
    // The absent folder keeps "offline" although the session was cancelled; being absent outranks
    // the cancel.
    EXPECT_EQ(outcomes, (QStringList{"cancelled", "cancelled", "offline"}));
}

TEST_P(VerificationSessionTest, CancelledBeforeItStartsNoFolderIsRead)
{
    const QStringList a = backUp("A001");
    VerificationSession session;
    session.setRequest(request({target(a[0]), target(tmp.filePath("gone/A001"))}));
    // A cancel given before start() has to be remembered by it. The session still runs to an end
    // and gives each target a result.
    session.cancel();
    session.start();
    ASSERT_TRUE(waitFor([&] { return !session.running(); }));
    QStringList outcomes;
    for (const QVariant &r : session.results())
        outcomes << r.toMap().value("outcome").toString();
    EXPECT_EQ(outcomes, (QStringList{"cancelled", "offline"}));
}

TEST_P(VerificationSessionTest, DestroyedMidFolderTheWorkerEndsAndItsLateResultsAreDropped)
{
    const QStringList a = backUp("A001", randomBytes(9 * 1024 * 1024, 7));
    const auto held = std::make_shared<ReadGate>();
    ReadGate &gate = *held;
    {
        // Held by pointer in its own block so that it is destroyed while its workers stand at the
        // gate. The gate opens after the block, so a destructor that waited for the workers would
        // hang here.
        auto session = std::make_unique<VerificationSession>(gate);
        session->setRequest(request({target(a[0]), target(a[1])}));
        session->start();
        ASSERT_TRUE(waitFor([&] { return gate.isWaiting(); }));
    }
    EXPECT_EQ(VerificationSession::workersRunning(), 2);   // both backups are read at once
    gate.release();
    // With the session gone, the static count is what is left to show that the workers end by
    // themselves.
    EXPECT_TRUE(waitFor([] { return VerificationSession::workersRunning() == 0; }));
    // Its queued deliveries find nobody.
    QCoreApplication::processEvents();
}

TEST_P(VerificationSessionTest, AFolderGoneBeforeItsOutcomeIsOfflineWhateverTheVerifierFound)
{
    const QStringList a = backUp("A001", randomBytes(9 * 1024 * 1024, 7));
    const auto held = std::make_shared<ReadGate>();
    VerificationSession session(*held);
    session.setRequest(request({target(a[0]), target(a[1])}));
    session.start();
    ASSERT_TRUE(waitFor([&] { return held->isWaiting(); }));
    // Unplugged while its files are read: the open files still read to their end.
    ASSERT_TRUE(QDir().rename(a[0], a[0] + "-away"));
    held->release();
    ASSERT_TRUE(waitFor([&] { return !session.running(); }));
    ASSERT_EQ(session.results().size(), 2);
    EXPECT_EQ(session.results()[0].toMap().value("outcome").toString(), "offline");
    // The rename touched the first backup alone, so the other folder's verdict must not be
    // affected by it.
    EXPECT_EQ(session.results()[1].toMap().value("outcome").toString(), "verified");
}

// Runs each TEST_P above once per manifest format. The lambda gives the runs readable endings, as
// in NoTargetsEndsAtOnce/MHL11, in place of an index.
INSTANTIATE_TEST_SUITE_P(Formats, VerificationSessionTest, ::testing::Values(ManifestFormat::mhl11, ManifestFormat::ascMHL),
                         [](const auto &info) { return info.param == ManifestFormat::mhl11 ? "MHL11" : "ASCMHL"; });

TEST(NewestMailbox, AFastProducerLeavesTheNewestValueAndOneCallPending)
{
    NewestMailbox<std::vector<int>> box;
    // put() returns true when the caller has to post a call to the consumer. pending stands for
    // the calls queued at the moment, posted for all ever made, and maxPending for the highest
    // pending seen.
    std::atomic<int> posted{0}, pending{0}, maxPending{0};
    std::atomic<bool> done{false};
    std::vector<int> newest;
    std::thread producer([&] {
        for (int i = 1; i <= 200'000; ++i)
            if (box.put(std::vector<int>(16, i))) {
                ++posted;
                // A separate load and store is enough here, because the producer is the one thread
                // that writes maxPending.
                maxPending = std::max(maxPending.load(), ++pending);
            }
        // Set after the last put, so a consumer that sees done also sees each call posted before
        // it.
        done = true;
    });
    // The consumer: one take per posted call, as the queued call would.
    int taken = 0;
    // done is read before pending. Once it is true no further call can be added, so a pending of 0
    // then really means the end; the other way round a last call could slip in between.
    while (!done || pending > 0) {
        if (pending > 0) {
            // Lowered before take(). Taking empties the box, so a put right after it may post
            // again; with the old call still counted, pending would reach 2 and the check on
            // maxPending would fail.
            --pending;
            if (auto v = box.take())
                newest = std::move(*v);
            ++taken;
        }
    }
    producer.join();
    EXPECT_EQ(maxPending.load(), 1);
    // Each posted call was answered by exactly one take, however many of the 200,000 values were
    // overwritten in between.
    EXPECT_EQ(taken, posted.load());
    ASSERT_FALSE(newest.empty());
    // Values in the middle may be dropped but not the last: it either replaced one whose call was
    // still to come or posted a call of its own.
    EXPECT_EQ(newest.front(), 200'000);
    EXPECT_FALSE(box.take().has_value());
}

namespace {

// The sheet as the root view shows it: there while `App.backups` holds a request.
class VerificationSheetTest : public ::testing::Test {
protected:
    // Built in order of need: the account store uses the settings, the model uses both, and the
    // harness shows the model.
    void SetUp() override
    {
        settings = std::make_unique<SettingsStore>(tmp.filePath(QStringLiteral("ZELK.json")));
        auth = std::make_unique<AuthStore>(*settings, tmp.filePath(QStringLiteral("cookies")), [] { return qint64(1); });
        model = std::make_unique<AppModel>(auth.get(), std::make_shared<HistoryStore>(tmp.path()), settings.get());
        h = std::make_unique<QmlHarness>(model.get());
    }
    // The harness goes first, and with it the sheet. The workers are then waited for while the
    // model and the temporary folder still exist.
    void TearDown() override
    {
        h.reset();
        EXPECT_TRUE(waitFor([] { return VerificationSession::workersRunning() == 0; }));
    }
    // The request is set before the page loads, so the Loader finds it active at once. The
    // Loader's binding also takes the sheet away again when the request is cleared.
    void open(const QStringList &folders)
    {
        VerificationRequest request{QUuid::createUuid(), QStringLiteral("A001"), {}};
        for (const QString &f : folders)
            request.targets.push_back({QUrl::fromLocalFile(f), std::nullopt});
        model->backups()->setVerification(request);
        ASSERT_NE(h->loadPage("import QtQuick\nimport Zelk\nimport \"backups\"\nItem { width: 680; height: 480\n"
                              " Loader { anchors.fill: parent; active: App.backups.verifying;"
                              " sourceComponent: VerificationSheet { request: App.backups.verification } } }"),
                  nullptr);
    }
    bool sheetShown() const { return below(h->window()->contentItem(), QStringLiteral("verificationContent")); }
    // Searches depth first and stops at the first match. Visibility is not looked at, so true
    // means the item exists in the tree.
    static bool below(QQuickItem *within, const QString &name)
    {
        if (within->objectName() == name)
            return true;
        for (QQuickItem *child : within->childItems())
            if (below(child, name))
                return true;
        return false;
    }
    // The verdict lines of the cards, in order.
    QStringList verdicts() const
    {
        QStringList out;
        collect(h->window()->contentItem(), out);
        return out;
    }
    static void collect(QQuickItem *within, QStringList &out)
    {
        // An invisible item hides its children too, so the whole branch is skipped and verdicts()
        // returns what the sheet shows.
        if (!within->isVisible())
            return;
        if (within->objectName() == QLatin1String("resultVerdict") || within->objectName() == QLatin1String("resultFileLabel"))
            out << within->property("text").toString();
        for (QQuickItem *child : within->childItems())
            collect(child, out);
    }

    // Members are destroyed from the last to the first, so the folder outlives the stores, and the
    // stores outlive the model that points to them.
    QTemporaryDir tmp;
    std::unique_ptr<SettingsStore> settings;
    std::unique_ptr<AuthStore> auth;
    std::unique_ptr<AppModel> model;
    std::unique_ptr<QmlHarness> h;
};

} // namespace

TEST_F(VerificationSheetTest, EveryFolderGetsItsCardAndDoneClosesTheSheet)
{
    const QStringList a = backUp(tmp, "A001", ManifestFormat::ascMHL);
    const QStringList b = backUp(tmp, "B001", ManifestFormat::mhl11);
    const QStringList c = backUp(tmp, "C001", ManifestFormat::mhl11);
    spoil(b[0], c[0], ManifestFormat::mhl11);
    // One request mixes the formats: A001 carries ASC MHL and the other backups MHL 1.1, so the
    // manifest kind has to be found for each folder.
    open({a[0], b[0], tmp.filePath("unplugged/A001"), c[0]});
    EXPECT_EQ(h->text("verificationName"), QStringLiteral("A001"));
    ASSERT_SOON(h->item("verificationDoneButton")->isVisible());
    EXPECT_FALSE(h->item("cancelVerificationButton")->isVisible());
    EXPECT_FALSE(h->item("verificationPanel")->isVisible());
    // The last cards may still be coming in when the button shows.
    waitFor([&] { return verdicts().size() >= 6; }, 5000);
    // Six lines: one for intact A001, three for the files of B001, one for the absent folder and
    // one for C001 without a manifest. The wait's result is not checked, so a shortfall shows up
    // here with the actual lines.
    EXPECT_EQ(verdicts(), (QStringList{"全部一致 ✓", "不一致 · 哈希与清单不符", "文件缺失", "清单外文件", "未连接，未复核",
                                       "备份目录里找不到 MHL 1.1 或 ASC MHL 清单"}));
    EXPECT_TRUE(settle(h->window(), 600));
    h->saveScreen(QStringLiteral("verify-results"));

    // Done clears the request in the model; the Loader then drops the sheet, which may take a
    // moment, hence the wait on the last line.
    h->click("verificationDoneButton");
    EXPECT_FALSE(model->backups()->verification().has_value());
    EXPECT_SOON(!sheetShown());
}

TEST_F(VerificationSheetTest, CancelWhileAFileIsReadMarksTheRestWithoutReadingThem)
{
    const QStringList a = backUp(tmp, "A001", ManifestFormat::mhl11, randomBytes(9 * 1024 * 1024, 7));
    const auto held = std::make_shared<ReadGate>();
    ReadGate &gate = *held;
    // Has to come before open(), because loading the page starts the session that reads this
    // clock.
    model->backups()->setClock(gate);
    open({a[0], a[1], tmp.filePath("unplugged/A001")});
    ASSERT_SOON(gate.isWaiting());
    EXPECT_EQ(h->text("cancelVerificationButton"), QStringLiteral("取消复核"));
    EXPECT_SOON(h->text("verificationStatus").startsWith(QStringLiteral("已复核 0/")));
    EXPECT_EQ(h->text("verificationFolder"), a[0]);
    EXPECT_FALSE(h->text("verificationCurrentPath").isEmpty());

    // Escape does what the cancel button does. The sheet stays up until the work has ended, and
    // the button is disabled so that the cancel cannot be given twice.
    h->key(Qt::Key_Escape);
    EXPECT_EQ(h->text("cancelVerificationButton"), QStringLiteral("正在取消…"));
    EXPECT_FALSE(h->item("cancelVerificationButton")->isEnabled());
    EXPECT_TRUE(sheetShown());
    gate.release();
    ASSERT_SOON(h->item("verificationDoneButton")->isVisible());
    EXPECT_EQ(verdicts(), (QStringList{"已取消复核", "已取消复核", "未连接，未复核"}));
    // Once Done is showing, Return closes the sheet as a click on the button would.
    h->key(Qt::Key_Return);
    EXPECT_FALSE(model->backups()->verification().has_value());
}

// A card backed up on an exFAT drive whose FUSE daemon stops (a stuck reader leaves it so) and
// on a healthy drive: the healthy backup is read meanwhile, the sheet says within the drives'
// patience that the stopped drive does not answer, and "取消复核" ends the sheet at once with
// the healthy verdict kept, the work on the stopped drive left behind; the window's thread
// never waits.
TEST_F(VerificationSheetTest, AStoppedDriveKeepsNoOtherBackupFromBeingReadAndCancelEndsAtOnce)
{
    QString why;
    if (!LoopVolume::available(LoopVolume::Kind::exfat, &why))
        GTEST_SKIP() << why.toStdString();
    LoopVolume shuttle(LoopVolume::Kind::exfat, 128LL << 20);   // above the engine's room margin
    // A name no other test gives its drive: two drives of one name are told apart by their
    // folders, and a test beside this one may have a stopped SHUTTLE of its own.
    const QString at = tmp.filePath(QStringLiteral("mnt/RUSHES"));
    QDir().mkpath(at);
    ASSERT_TRUE(shuttle.mount(at)) << shuttle.error().toStdString();
    // This pid goes to kill() below, where 0 would signal the test's own process group and -1
    // every process it may signal.
    ASSERT_GT(shuttle.daemonPid(), 0);
    const QString card = tmp.filePath(QStringLiteral("A001-card"));
    writeFile(card + QStringLiteral("/CLIP/C001.MXF"), randomBytes(300'000, 1));
    // The backup on the drive to be stopped is first in the request, so the healthy one has to get
    // past it to be read.
    const QStringList backups{at + QStringLiteral("/B2"), tmp.filePath(QStringLiteral("B1"))};
    {
        // Covers the setup copy alone: the scope closes before the sheet opens, so the sheet's own
        // work does not run under it.
        DriveTouch touch("the test's own backup of the card, made before the sheet opens");
        for (const QString &b : backups)
            ASSERT_TRUE(QDir().mkpath(b));
        OffloadEngine engine;
        const auto copied = engine.run({card, QStringLiteral("A001"), std::nullopt}, backups, QStringLiteral("Project"),
                                       OffloadOptions(false, {}, ManifestFormat::mhl11, std::nullopt));
        ASSERT_TRUE(copied) << copied.error().message.toStdString();
    }

    // The drives' listing knows the drive, by its mount folder's name (it has no label).
    model->sources()->requestVolumes(false);
    ASSERT_TRUE(waitFor([&] { return model->backups()->silenceOf(backups[0]) == QStringLiteral("RUSHES 没有响应"); }))
        << model->backups()->silenceOf(backups[0]).toStdString();

    // Wakes the daemon on each way out of the test, including a failed ASSERT. Declared after
    // shuttle, it is destroyed first, so the volume is not torn down on a stopped daemon. A
    // SIGCONT to a running process does no harm.
    struct Resume {
        pid_t pid;
        ~Resume() { ::kill(pid, SIGCONT); }
    } resume{pid_t(shuttle.daemonPid())};
    ASSERT_EQ(::kill(resume.pid, SIGSTOP), 0);
    // If the window's thread gets stuck, the watch wakes the daemon so that the test can fail
    // instead of hanging; rescued() below tells whether that happened.
    MainThreadWatch watch([&] { ::kill(resume.pid, SIGCONT); });
    QElapsedTimer shown;
    shown.start();
    open({backups[0] + QStringLiteral("/A001"), backups[1] + QStringLiteral("/A001")});
    watch.restart();   // from the sheet's first frame: loading the page is no wait on a drive
    EXPECT_EQ(h->text("verificationFolder"), backups[0] + QStringLiteral("/A001"));
    ASSERT_TRUE(waitFor([&] { return h->text("verificationStatus") == QStringLiteral("RUSHES 没有响应"); }, 4000))
        << h->text("verificationStatus").toStdString() << " after " << shown.elapsed() << " ms";
    // Read before the restart that follows the screenshot, so the stretch up to here counts and
    // the time spent drawing does not.
    qint64 longest = watch.longestMs();
    h->saveScreen(QStringLiteral("verify-silent-drive"));
    watch.restart();   // the screenshot is drawn on the window's thread

    // The healthy backup is read while the other keeps silent.
    ASSERT_TRUE(waitFor([&] { return verdicts() == QStringList{QStringLiteral("全部一致 ✓")}; }))
        << verdicts().join(u'|').toStdString();
    EXPECT_EQ(h->text("verificationStatus"), QStringLiteral("RUSHES 没有响应"));
    EXPECT_TRUE(h->item("cancelVerificationButton")->isVisible());
    longest = std::max(longest, watch.longestMs());
    watch.restart();

    h->click("cancelVerificationButton");
    // At once: the silent one is left to its worker, the verdict already found is kept.
    ASSERT_TRUE(waitFor([&] { return h->item("verificationDoneButton")->isVisible(); }, 3000))
        << h->text("cancelVerificationButton").toStdString();
    EXPECT_SOON(verdicts().size() == 2);
    // In the request's order, not that of finishing: the stopped drive's folder was cancelled last
    // but stands first.
    EXPECT_EQ(verdicts(), (QStringList{"已取消复核", "全部一致 ✓"}));
    EXPECT_FALSE(watch.rescued()) << "the window's thread waited on the stopped drive";
    // The longest of three stretches: until the silence was reported, until the healthy verdict,
    // and from the click on. None may hold the window's thread for a second.
    EXPECT_LT(std::max(longest, watch.longestMs()), 1000);
    h->key(Qt::Key_Return);
    EXPECT_FALSE(model->backups()->verification().has_value());

    // Woken, the drive's worker ends and its late word finds nobody.
    ::kill(resume.pid, SIGCONT);
    // The worker on the stopped drive is still counted after the sheet has closed, and can end
    // once the daemon runs again.
    EXPECT_TRUE(waitFor([] { return VerificationSession::workersRunning() == 0; }, 20000));
    QCoreApplication::processEvents();
}

TEST_F(VerificationSheetTest, ClearingTheRequestMidFolderEndsTheWorker)
{
    const QStringList a = backUp(tmp, "A001", ManifestFormat::mhl11, randomBytes(9 * 1024 * 1024, 7));
    const auto held = std::make_shared<ReadGate>();
    ReadGate &gate = *held;
    model->backups()->setClock(gate);
    open({a[0], a[1]});
    ASSERT_SOON(gate.isWaiting());
    // Cleared while a reader is held at the gate, which opens after the sheet is gone: closing the
    // sheet must not wait for the worker.
    model->backups()->setVerification(std::nullopt);
    EXPECT_SOON(!sheetShown());
    gate.release();
    EXPECT_TRUE(waitFor([] { return VerificationSession::workersRunning() == 0; }));
    QCoreApplication::processEvents();
}

TEST_F(VerificationSheetTest, AFolderOfManyStrayFilesBuildsOnlyTheRowsInView)
{
    const QStringList a = backUp(tmp, "A001", ManifestFormat::mhl11);
    // The backup itself stays intact, so the 2000 unlisted files, 0000.tmp to 1999.tmp, are all
    // the rows between the folder's head and its foot.
    for (int i = 0; i < 2000; ++i)
        writeFile(a[0] + QStringLiteral("/STRAY/%1.tmp").arg(i, 4, 10, QLatin1Char('0')), "x");
    open({a[0]});
    ASSERT_SOON(h->item("verificationDoneButton")->isVisible());
    QObject *list = h->find(QStringLiteral("verificationResults"));
    EXPECT_EQ(list->property("count").toInt(), 2002);   // the folder, its files, the foot
    int built = 0;
    // A std::function rather than auto, because the lambda calls itself by name.
    const std::function<void(QQuickItem *)> count = [&](QQuickItem *item) {
        built += item->objectName() == QLatin1String("resultFile");
        for (QQuickItem *child : item->childItems())
            count(child);
    };
    count(h->window()->contentItem());
    // Without this, a renamed row item would leave the count at 0 and the upper limit would pass
    // for nothing.
    EXPECT_GT(built, 0);
    EXPECT_LT(built, 200);
}
