/*
 * Runs the synchroniser against a live account server and judges it by three things: the requests
 * in the server's log, the status saved in the settings, and the list shown on the host. A test
 * first sets up records, a saved status or a server fault, then schedules a pass, waits for it to
 * end and reads the log. Reading the log through sent() also empties it, so the next reading
 * covers later requests alone. Faults have to be planted before the request they are meant for,
 * and time moves for the throttle when a test adds to uptime.
 */
#include "account/CloudSync.h"

#include "HistoryStore.h"
#include "account/AuthStore.h"
#include "model/AppModel.h"
#include "history/CardHistory.h"
#include "projects/ProjectBook.h"
#include "runs/Runs.h"
#include "platform/CookieJar.h"
#include "platform/SettingsStore.h"
#include "settings/CopySettings.h"

#include "AccountServer.h"
#include "DriveGuard.h"
#include "FakeSyncHost.h"
#include "LoopVolume.h"
#include "TestFiles.h"
#include "WaitFor.h"

#include <QJsonArray>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// One request of the summary endpoints, as the server logged it.
struct Sent {
    QString method, path;
    QJsonArray records;  // a PUT's summaries
    // Stays 0 while the log has no answer for the request, because a missing value reads as 0.
    int status = 0;      // the server's answer
    // Empty when the request named no tag, since a header that is not in the log reads as an empty
    // string.
    QString ifNoneMatch;
};

// A confirmed account, its own settings and cookies, the real server, a synchroniser on a host
// of plain values, and an uptime the test moves by hand. Tests of the app's own wiring build an
// AppModel of their own.
class CloudSyncTest : public ::testing::Test {
protected:
    // The order matters: the server must be running before its address goes into the environment,
    // and the user must exist before login() asks for it. A skip or a failed assertion here keeps
    // the test body from running, but TearDown still runs; clearing a variable that was not set
    // does no harm.
    void SetUp() override
    {
        if (const QString why = AccountServer::unavailableReason(); !why.isEmpty())
            GTEST_SKIP() << why.toStdString();
        ASSERT_TRUE(server.start()) << server.why().toStdString();
        qputenv("ZELK_SERVER", server.base().toString().toUtf8());
        ASSERT_TRUE(server.addUser(QStringLiteral("a@b.c"), QStringLiteral("Ann"), QStringLiteral("password1")));
        settings = std::make_unique<SettingsStore>(dir.filePath(QStringLiteral("settings.json")));
        auth = std::make_unique<AuthStore>(*settings, dir.filePath(QStringLiteral("cookies")), [] { return qint64(0); });
        // The clock reads the uptime field at each call, so a test that adds to it moves the
        // synchroniser's time at once, without waiting.
        cloud = std::make_unique<CloudSync>(*auth, *settings, &host, [this] { return uptime; });
        // Stands in for the app's settings switch: a test that flips it with setSyncOffloads(true)
        // gets a pass without calling schedule itself. It is set once cloud exists, as the call
        // goes through that pointer.
        host.switched = [this] { cloud->schedule(CloudSync::Trigger::accountOrSwitch, host); };
        login();
    }
    void TearDown() override { qunsetenv("ZELK_SERVER"); }

    CloudSync &sync() { return *cloud; }
    // Empty after a logout. A test that looks at an account's status after logging out has to keep
    // the id from before.
    QString account() const { return auth->account() ? auth->account()->id : QString(); }

    // Login answers through a callback, so this waits for it and then insists on a confirmed
    // account. An account that is present but not confirmed sends nothing, and the tests that
    // count requests would then fail for the wrong reason.
    void login()
    {
        bool done = false;
        auth->login(QStringLiteral("a@b.c"), QStringLiteral("password1"), [&](std::optional<AuthError> e) {
            EXPECT_FALSE(e);
            done = true;
        });
        ASSERT_TRUE(waitFor([&] { return done; }));
        ASSERT_TRUE(auth->confirmedAccountID());
    }

    // n records after the history's present ones, each started a minute after the one before.
    static std::vector<CardRecord> newRecords(int n, const QString &project, size_t present)
    {
        std::vector<CardRecord> added;
        // Continues the series from the records already there. With 3 present, the last one
        // started at 1'765'000'120 and the base is 1'765'000'180, so start times keep rising
        // across calls and the newest-first order has no ties.
        const QDateTime base = QDateTime::fromSecsSinceEpoch(1'765'000'000 + qint64(present) * 60, Qt::UTC);
        for (int i = 0; i < n; ++i) {
            CardRecord r;
            r.id = QUuid::createUuid();
            r.projectName = project;
            // Padded to three digits, so 7 gives A007. The numbers start again at A000 with each
            // call; records of two calls can share a card name and are told apart by their ids.
            r.cardName = QStringLiteral("A%1").arg(i, 3, 10, QChar(u'0'));
            r.destinations = {QStringLiteral("/mnt/Shuttle/") + r.cardName};
            r.mhlFiles = {QStringLiteral("x.mhl")};
            r.start = base.addSecs(i * 60);
            r.end = r.start.addSecs(30);
            r.hostName = QStringLiteral("cart");
            added.push_back(std::move(r));
        }
        return added;
    }
    // n records added to the host's history; returns their ids in history order.
    std::vector<QUuid> addRecords(int n, const QString &project = QStringLiteral("Day"))
    {
        std::vector<QUuid> ids;
        // The size is taken once, before the loop makes the history longer, so the whole batch is
        // timed from the count that was there at the call.
        for (CardRecord &r : newRecords(n, project, host.records.size())) {
            ids.push_back(r.id);
            host.records.push_back(std::move(r));
        }
        return ids;
    }
    // The same through the model, saved.
    static void addRecords(AppModel &m, int n, const QString &project = QStringLiteral("Day"))
    {
        const std::vector<CardRecord> added = newRecords(n, project, m.cardHistory()->records().size());
        bool saved = false;
        m.cardHistory()->changeHistory([added](std::vector<CardRecord> &h) { h.insert(h.end(), added.begin(), added.end()); },
                        [&] { saved = true; });
        EXPECT_TRUE(waitFor([&] { return saved; }));
    }

    // Returns at once if no pass is under way, which is also the case after a request the throttle
    // turned down. It therefore doesn't tell whether a pass ran; the log read afterwards does.
    static void settle(CloudSync &s)
    {
        ASSERT_TRUE(waitFor([&] { return !s.draining(); }, 30000));
    }
    void settle() { settle(sync()); }
    // Until the server has answered every request to the summary endpoints it was sent; the
    // log stays for sent().
    bool answered()
    {
        // A log entry without a status is a request still being served. With no summary request in
        // the log this is true straight away, so a test waits for requested() first and calls this
        // after it.
        return waitFor([&] {
            for (const QJsonValue &v : server.requests()) {
                const QJsonObject r = v.toObject();
                if (r.value(QStringLiteral("path")).toString().contains(QStringLiteral("/zelk/offloads"))
                    && !r.contains(QStringLiteral("status")))
                    return false;
            }
            return true;
        });
    }
    // Until the server has been sent a request to the summary endpoints (of this method, if named).
    bool requested(const QString &method = {})
    {
        return waitFor([&] {
            for (const QJsonValue &v : server.requests()) {
                const QJsonObject r = v.toObject();
                if (r.value(QStringLiteral("path")).toString().contains(QStringLiteral("/zelk/offloads"))
                    && (method.isEmpty() || r.value(QStringLiteral("method")).toString() == method))
                    return true;
            }
            return false;
        });
    }

    // Gives the summary requests in the order of the log and then clears the whole log, entries of
    // other endpoints included. The path is matched by a part of it, so deletions, whose path ends
    // in the summary's id, are found too. Calling it twice in a row gives an empty second list.
    std::vector<Sent> sent()
    {
        std::vector<Sent> out;
        for (const QJsonValue &v : server.requests()) {
            const QJsonObject r = v.toObject();
            if (!r.value(QStringLiteral("path")).toString().contains(QStringLiteral("/zelk/offloads")))
                continue;
            Sent s{r.value(QStringLiteral("method")).toString(), r.value(QStringLiteral("path")).toString(), {},
                   r.value(QStringLiteral("status")).toInt(),
                   r.value(QStringLiteral("headers")).toObject().value(QStringLiteral("if-none-match")).toString()};
            if (s.method == QStringLiteral("PUT"))
                s.records = QJsonDocument::fromJson(r.value(QStringLiteral("body")).toString().toUtf8())
                                .object().value(QStringLiteral("records")).toArray();
            out.push_back(s);
        }
        server.control("DELETE", QStringLiteral("requests"));
        return out;
    }
    // Writes the requests as one line to compare: a fetch followed by an upload of 200 summaries
    // gives "GET PUT200". The count is added for a PUT alone, and no requests give an empty text.
    static QString methods(const std::vector<Sent> &list)
    {
        QStringList out;
        for (const Sent &s : list)
            out << s.method + (s.method == QStringLiteral("PUT") ? QString::number(s.records.size()) : QString());
        return out.join(u' ');
    }
    // The same form an id has in a summary's JSON and in a deletion's path: upper case, without
    // braces. Sorting by it gives the order in which deletions are expected.
    static QString text(const QUuid &id) { return id.toString(QUuid::WithoutBraces).toUpper(); }

    // Puts a status in place as an earlier run would have left it. It needs a logged-in account,
    // because the account's id is part of the key and is empty otherwise.
    void putStatus(const CloudSync::Status &s)
    {
        ASSERT_TRUE(settings->setData(sync().key(account()), CloudSync::encode(s)));
    }

    // Fields are destroyed in reverse order, so the synchroniser goes before the host, the account
    // and the settings it was given. Moving cloud further up would leave it holding objects that
    // are already gone.
    QTemporaryDir dir;
    AccountServer server;
    std::unique_ptr<SettingsStore> settings;
    std::unique_ptr<AuthStore> auth;
    FakeSyncHost host;
    std::unique_ptr<CloudSync> cloud;
    // Tests add 100 to stay inside the throttle, and 601, or a further 600, to get past it.
    double uptime = 10'000;
};

} // namespace

TEST_F(CloudSyncTest, StatusIsStoredUnderItsKeyPerServerAndAnUnreadableOneIsKeptAside)
{
    const QString key = sync().key(QStringLiteral("a7"));
    EXPECT_EQ(key, QStringLiteral("zelk.offloads.http://127.0.0.1:%1.a7").arg(server.base().port()));

    // Another server's status of the same account stays apart.
    const QUuid other = QUuid::createUuid();
    ASSERT_TRUE(settings->setData(QStringLiteral("zelk.offloads.https://elsewhere.example.a7"),
                                  CloudSync::encode({{other}, {}, {}, std::nullopt})));
    EXPECT_TRUE(sync().status(QStringLiteral("a7")).synced.isEmpty());

    // The braces fill synced, attempted, deletions and projectLinks, in that order; the other
    // tests write a status the same way.
    const CloudSync::Status status{{QUuid::createUuid()}, {}, {QUuid::createUuid()}, std::nullopt};
    ASSERT_TRUE(settings->setData(key, CloudSync::encode(status)));
    EXPECT_EQ(sync().status(QStringLiteral("a7")), status);
    // A saved status without the projectLinks key is still readable, and the field is then unset,
    // which is not the same as an empty set.
    EXPECT_FALSE(CloudSync::decodeStatus(R"({"synced":[],"attempted":[],"deletions":[]})")->projectLinks);

    // Valid JSON but an array, so it can't be a status. Reading it gives an empty status instead
    // of an error, and the bytes are found under the key ending in ".unreadable", checked after
    // the read that comes upon them.
    ASSERT_TRUE(settings->setData(key, "[1,2]"));
    EXPECT_EQ(sync().status(QStringLiteral("a7")), CloudSync::Status{});
    EXPECT_EQ(settings->dataValue(key + QStringLiteral(".unreadable")), QByteArray("[1,2]"));
}

TEST_F(CloudSyncTest, UploadsInBatchesOfTwoHundredNewestFirstAndShowsTheServerList)
{
    const std::vector<QUuid> ids = addRecords(450);
    sync().schedule(CloudSync::Trigger::accountOrSwitch, host);
    settle();
    const std::vector<Sent> list = sent();
    // The 450 records go up as 200, 200 and 50, after a single fetch of the server's list.
    EXPECT_EQ(methods(list), QStringLiteral("GET PUT200 PUT200 PUT50"));
    ASSERT_EQ(list.size(), 4u);
    // The ids are in history order, oldest first. The newest, ids.back(), has to lead the first
    // PUT, which is list[1] because the fetch is list[0], and the oldest, ids.front(), has to
    // close the last one.
    EXPECT_EQ(list[1].records.first().toObject().value(QStringLiteral("id")).toString(), text(ids.back()));
    EXPECT_EQ(list[3].records.last().toObject().value(QStringLiteral("id")).toString(), text(ids.front()));
    EXPECT_EQ(sync().status(account()).synced.size(), 450);
    EXPECT_TRUE(sync().status(account()).attempted.isEmpty());

    // Switching the setting on again binds anew: the list comes back, and nothing is sent again.
    host.setSyncOffloads(false);
    // Checked without settling: the list has to be gone as soon as the switch is off, not after
    // another pass.
    EXPECT_TRUE(host.cloudRecords().empty());
    host.setSyncOffloads(true);
    settle();
    EXPECT_EQ(methods(sent()), QStringLiteral("GET"));
    EXPECT_EQ(host.cloudRecords().size(), 450u);
}

TEST_F(CloudSyncTest, AListAnsweredUnchangedIsShownAgainFromTheCopyKept)
{
    addRecords(3);
    sync().schedule(CloudSync::Trigger::accountOrSwitch, host);
    settle();
    EXPECT_EQ(methods(sent()), QStringLiteral("GET PUT3"));
    // Each binding anew reads the list naming the tag it has: changed since (the PUT) it comes
    // whole, then the server answers 304 and the copy kept shows the same.
    for (const int status : {200, 304}) {
        host.setSyncOffloads(false);
        // The list must be empty before the switch goes on again. Otherwise the three records
        // counted below could be left over from the round before, and a 304 that showed nothing
        // would go unnoticed.
        ASSERT_TRUE(host.cloudRecords().empty());
        host.setSyncOffloads(true);
        settle();
        const std::vector<Sent> list = sent();
        ASSERT_EQ(methods(list), QStringLiteral("GET"));
        EXPECT_EQ(list[0].status, status);
        EXPECT_FALSE(list[0].ifNoneMatch.isEmpty());
        EXPECT_EQ(host.cloudRecords().size(), 3u);
        EXPECT_EQ(sync().status(account()).synced.size(), 3);
    }
    // A new session names no tag of the one before.
    bool out = false;
    auth->logout([&] { out = true; });
    ASSERT_TRUE(waitFor([&] { return out; }));
    login();
    host.setSyncOffloads(false);
    host.setSyncOffloads(true);
    settle();
    const std::vector<Sent> list = sent();
    ASSERT_FALSE(list.empty());
    // The last request is the one that counts, so the test holds whether the new session led to
    // one fetch or to several.
    EXPECT_EQ(list.back().status, 200);
    EXPECT_TRUE(list.back().ifNoneMatch.isEmpty());
    EXPECT_EQ(host.cloudRecords().size(), 3u);
}

TEST_F(CloudSyncTest, APartialAcknowledgementLeavesTheBatchAttemptedForTheNextPass)
{
    addRecords(250);
    // The answer says 200 but reports 199 of 200 saved. The reply doesn't say which one is
    // lacking, so no summary of the batch counts as synced, and the pass ends before the remaining
    // 50 are sent.
    ASSERT_TRUE(server.fault({{"kind", "status"}, {"status", 200}, {"method", "PUT"}, {"path", "/zelk/offloads"},
                              {"body", QJsonObject{{"ok", true}, {"saved", 199}}}}));
    sync().schedule(CloudSync::Trigger::accountOrSwitch, host);
    settle();
    EXPECT_EQ(methods(sent()), QStringLiteral("GET PUT200"));
    EXPECT_EQ(sync().status(account()).attempted.size(), 200);
    EXPECT_TRUE(sync().status(account()).synced.isEmpty());

    sync().schedule(CloudSync::Trigger::recordsChanged, host);
    settle();
    // The fault is used up, so the batch of 200 goes again, followed by the 50. There is no second
    // GET because the list was already fetched, and recordsChanged gets through although uptime
    // has not moved.
    EXPECT_EQ(methods(sent()), QStringLiteral("PUT200 PUT50"));
    EXPECT_EQ(sync().status(account()).synced.size(), 250);
}

// A copy added to a record after its summary was made, before the server acknowledged it: that
// acknowledgement is for the old summary, and the new one goes up as well.
TEST_F(CloudSyncTest, ARecordAskedForAgainWhileItsSummaryIsOnItsWayGoesUpAgain)
{
    const std::vector<QUuid> ids = addRecords(1);
    bool changed = false;
    host.linking = [&] {
        // exchange hands back the old value, so the first call alone goes on. Without it each
        // later call would add another copy and ask for the summary again.
        if (std::exchange(changed, true))
            return;
        host.records[0].destinations << QStringLiteral("/mnt/Second/A000");
        sync().resync({ids[0]}, host);
    };
    sync().schedule(CloudSync::Trigger::accountOrSwitch, host);
    settle();
    const std::vector<Sent> list = sent();
    EXPECT_EQ(methods(list), QStringLiteral("GET PUT1 PUT1"));
    ASSERT_FALSE(list.empty());
    ASSERT_EQ(list.back().records.size(), 1);
    // One destination from newRecords and one added by the hook. A 1 here would mean the old
    // summary had been sent twice.
    EXPECT_EQ(list.back().records[0].toObject().value(QStringLiteral("copies")).toInt(), 2);
    EXPECT_TRUE(sync().status(account()).synced.contains(ids[0]));
    EXPECT_TRUE(sync().status(account()).attempted.isEmpty());
}

TEST_F(CloudSyncTest, APutRefusedWith401ForgetsOnlyTheNewlyAttempted)
{
    const std::vector<QUuid> ids = addRecords(3);
    putStatus({{}, {ids[0]}, {}, std::nullopt});
    ASSERT_TRUE(server.fault({{"kind", "status"}, {"status", 401}, {"method", "PUT"}, {"path", "/zelk/offloads"}}));
    sync().schedule(CloudSync::Trigger::accountOrSwitch, host);
    settle();
    EXPECT_EQ(methods(sent()), QStringLiteral("GET PUT3"));
    // ids[0] was attempted in an earlier pass, so the server may hold it and it must stay marked.
    // The other two were marked for this PUT alone, which was refused, so no trace of them
    // remains.
    EXPECT_EQ(sync().status(account()).attempted, QSet<QUuid>{ids[0]});
}

TEST_F(CloudSyncTest, DeletionsGoInIdOrderA404CountsAsDoneAndA500StopsTheRest)
{
    QList<QUuid> queued;
    for (int i = 0; i < 4; ++i)
        queued << QUuid::createUuid();
    QList<QUuid> ordered = queued;
    std::sort(ordered.begin(), ordered.end(), [](const QUuid &a, const QUuid &b) { return text(a) < text(b); });
    putStatus({QSet<QUuid>(queued.begin(), queued.end()), {}, QSet<QUuid>(queued.begin(), queued.end()), std::nullopt});
    ASSERT_TRUE(server.fault({{"kind", "status"}, {"status", 404}, {"method", "DELETE"},
                              {"path", "/zelk/offloads/" + text(ordered[0])}}));
    ASSERT_TRUE(server.fault({{"kind", "status"}, {"status", 500}, {"method", "DELETE"},
                              {"path", "/zelk/offloads/" + text(ordered[2])}}));
    sync().schedule(CloudSync::Trigger::accountOrSwitch, host);
    settle();
    const std::vector<Sent> list = sent();
    ASSERT_EQ(methods(list), QStringLiteral("GET DELETE DELETE DELETE"));
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(list[i + 1].path.endsWith(text(ordered[i]))) << i;
    const CloudSync::Status after = sync().status(account());
    // The first was answered 404 and the second deleted, so both leave the queue and the synced
    // set. The third got the 500 and the fourth was never tried, so both stay in each set for a
    // later pass.
    EXPECT_EQ(after.deletions, (QSet<QUuid>{ordered[2], ordered[3]}));
    EXPECT_EQ(after.synced, (QSet<QUuid>{ordered[2], ordered[3]}));
}

TEST_F(CloudSyncTest, TheServerListShowsTheFirstOfTwinsAndNoQueuedDeletion)
{
    auto summary = [](const QUuid &id, const QString &roll) {
        CardRecord r;
        r.id = id, r.cardName = roll, r.projectName = QStringLiteral("P");
        r.start = r.end = QDateTime::fromSecsSinceEpoch(1'765'000'000, Qt::UTC);
        return toJson(CloudOffload::make(r, {}, QStringLiteral("Other Cart")));
    };
    const QUuid twin = QUuid::createUuid(), gone = QUuid::createUuid();
    const QJsonArray records{summary(twin, QStringLiteral("first")), summary(gone, QStringLiteral("gone")),
                             summary(twin, QStringLiteral("second"))};
    ASSERT_TRUE(server.fault({{"kind", "status"}, {"status", 200}, {"method", "GET"}, {"path", "/zelk/offloads"},
                              {"body", QJsonObject{{"records", records}}}}));
    // The id is synced and queued for deletion at once: the server still has the summary, but the
    // user has already removed it here.
    putStatus({{gone}, {}, {gone}, std::nullopt});
    sync().schedule(CloudSync::Trigger::accountOrSwitch, host);
    settle();
    // Three summaries are answered, one is the second twin and one is queued for deletion, which
    // leaves one to show.
    ASSERT_EQ(host.cloudRecords().size(), 1u);
    EXPECT_EQ(host.cloudRecords().front().roll, QStringLiteral("first"));
}

TEST_F(CloudSyncTest, AListWithOneBadSummaryChangesNothing)
{
    QJsonObject bad = toJson(CloudOffload{});
    bad.remove(QStringLiteral("machine"));
    ASSERT_TRUE(server.fault({{"kind", "status"}, {"status", 200}, {"method", "GET"}, {"path", "/zelk/offloads"},
                              {"body", QJsonObject{{"records", QJsonArray{toJson(CloudOffload{}), bad}}}}}));
    sync().schedule(CloudSync::Trigger::accountOrSwitch, host);
    settle();
    // The good summary in the same answer is not shown either: the list is taken whole or not at
    // all, so a half-read list can't pass for the full one.
    EXPECT_TRUE(host.cloudRecords().empty());
    // The fetch is still due: the next refresh that passes the throttle asks again.
    uptime += 601;
    sync().schedule(CloudSync::Trigger::becameActive, host);
    settle();
    EXPECT_EQ(methods(sent()), QStringLiteral("GET GET"));
}

// On the app's model, whose switch asks the synchroniser too.
TEST_F(CloudSyncTest, TriggersAreThrottledExceptRecordChanges)
{
    AppModel m(auth.get(), std::make_shared<HistoryStore>(dir.filePath(QStringLiteral("history"))), settings.get());
    // Hides the fixture's sync() for the rest of the test. The fixture's own synchroniser is left
    // idle, and settle has to be given this one.
    CloudSync &sync = *m.cloudSync();
    // Set before the first pass, so that the throttle measures from the test's uptime and not from
    // a real clock.
    sync.setUptime([this] { return uptime; });
    sync.schedule(CloudSync::Trigger::accountOrSwitch, m.syncHost());
    settle(sync);
    EXPECT_EQ(methods(sent()), QStringLiteral("GET"));

    addRecords(m, 1);
    uptime += 100;
    sync.schedule(CloudSync::Trigger::becameActive, m.syncHost());
    m.settings()->setSyncOffloads(true);  // the setter asks with accountOrSwitch: throttled too
    settle(sync);   // a pass that went would end with its requests sent
    EXPECT_EQ(methods(sent()), QString());

    uptime += 600;
    // The switch is on already, and setting it to the same value still asks for a pass. With 700
    // gone since the first one, the throttle lets it through.
    m.settings()->setSyncOffloads(true);
    settle(sync);
    EXPECT_EQ(methods(sent()), QStringLiteral("PUT1"));

    addRecords(m, 1);
    sync.schedule(CloudSync::Trigger::recordsChanged, m.syncHost());
    settle(sync);
    EXPECT_EQ(methods(sent()), QStringLiteral("PUT1"));
}

TEST_F(CloudSyncTest, SwitchingOffMidRequestDropsTheReplyAndTheStatusWaitsIntact)
{
    const std::vector<QUuid> ids = addRecords(2);
    ASSERT_TRUE(server.fault({{"kind", "delay"}, {"seconds", 1.5}, {"method", "PUT"}, {"path", "/zelk/offloads"}}));
    sync().schedule(CloudSync::Trigger::accountOrSwitch, host);
    // Marked attempted before the upload leaves: what counts is the server holding it.
    ASSERT_TRUE(requested(QStringLiteral("PUT")));
    ASSERT_EQ(sync().status(account()).attempted.size(), 2);
    host.setSyncOffloads(false);
    EXPECT_TRUE(host.cloudRecords().empty());
    // The pass is over at once although the server still holds back its answer. settle() would
    // return too early here, so the test waits for answered() instead.
    EXPECT_FALSE(sync().draining());
    ASSERT_TRUE(answered());
    QTest::qWait(200);   // stays: the answer, once it reaches us, must change nothing, which only time can show
    EXPECT_EQ(sync().status(account()).attempted.size(), 2);
    EXPECT_TRUE(sync().status(account()).synced.isEmpty());
    EXPECT_EQ(methods(sent()), QStringLiteral("GET PUT2"));

    // The delayed PUT was carried out: the fetched list shows the server holds both, so they
    // count as synced without being sent again.
    host.setSyncOffloads(true);
    settle();
    EXPECT_EQ(methods(sent()), QStringLiteral("GET"));
    EXPECT_EQ(sync().status(account()).synced.size(), 2);
    EXPECT_TRUE(sync().status(account()).attempted.isEmpty());
    EXPECT_EQ(host.cloudRecords().size(), 2u);
}

TEST_F(CloudSyncTest, AReplyArrivingAfterLogoutIsDropped)
{
    addRecords(1);
    ASSERT_TRUE(server.fault({{"kind", "delay"}, {"seconds", 1}, {"method", "GET"}, {"path", "/zelk/offloads"}}));
    sync().schedule(CloudSync::Trigger::accountOrSwitch, host);
    ASSERT_TRUE(requested());   // the fetch is out
    const QString id = account();
    bool out = false;
    auth->logout([&] { out = true; });
    ASSERT_TRUE(waitFor([&] { return out; }));
    ASSERT_TRUE(answered());
    QTest::qWait(200);   // stays: the answer, once it reaches us, must change nothing, which only time can show
    EXPECT_TRUE(host.cloudRecords().empty());
    EXPECT_EQ(methods(sent()), QStringLiteral("GET"));  // nothing uploaded for the gone account
    // Uploading comes after the fetch, and the fetch's reply was dropped, so the record was never
    // marked as attempted.
    EXPECT_TRUE(sync().status(id).attempted.isEmpty());
}

// On the app's model, which links a name to a project and asks for the summaries again.
TEST_F(CloudSyncTest, AProjectLinkGoesUpOnceTheProjectHasAVersion)
{
    AppModel m(auth.get(), std::make_shared<HistoryStore>(dir.filePath(QStringLiteral("history"))), settings.get());
    CloudSync &sync = *m.cloudSync();
    sync.setUptime([this] { return uptime; });
    const QUuid projectId = QUuid::createUuid();
    // The third value is the project's version: none here, 1 when the book is set again below. The
    // record's name differs in case and outer spaces, and still has to find this project.
    m.projects()->setBookProjects({{QStringLiteral("My Film"), projectId, std::nullopt, QDateTime::currentDateTimeUtc()}});
    addRecords(m, 1, QStringLiteral(" my film "));
    sync.schedule(CloudSync::Trigger::accountOrSwitch, m.syncHost());
    settle(sync);
    std::vector<Sent> list = sent();
    ASSERT_EQ(methods(list), QStringLiteral("GET PUT1"));
    EXPECT_FALSE(list[1].records.first().toObject().contains(QStringLiteral("projectId")));

    m.projects()->setBookProjects({{QStringLiteral("My Film"), projectId, 1, QDateTime::currentDateTimeUtc()}});
    m.projects()->resyncProjectOffloads(QStringLiteral("MY FILM"));
    settle(sync);
    list = sent();
    ASSERT_EQ(methods(list), QStringLiteral("PUT1"));
    EXPECT_EQ(list[0].records.first().toObject().value(QStringLiteral("projectId")).toString(), text(projectId));
    // Unset and empty both pass; what matters is that no link is left waiting once the project's
    // id has gone up.
    EXPECT_FALSE(sync.status(account()).projectLinks.value_or(QSet<QUuid>()).size());
}

TEST_F(CloudSyncTest, DeletionsAreOwedOnlyForSummariesTheServerMayHold)
{
    const std::vector<QUuid> ids = addRecords(2);
    // Never sent: no deletion is owed.
    sync().deleted(ids[0], host);
    EXPECT_TRUE(sync().status(account()).deletions.isEmpty());

    // Deleted while its batch is out: deleted on the server in a later pass.
    ASSERT_TRUE(server.fault({{"kind", "delay"}, {"seconds", 1}, {"method", "PUT"}, {"path", "/zelk/offloads"}}));
    sync().schedule(CloudSync::Trigger::accountOrSwitch, host);
    // The mark is saved before the upload leaves, so from here on the batch is fixed and still
    // contains the record removed on the next line.
    ASSERT_TRUE(waitFor([&] { return !sync().status(account()).attempted.isEmpty(); }));
    std::erase_if(host.records, [&](const CardRecord &r) { return r.id == ids[1]; });
    sync().deleted(ids[1], host);
    settle();
    const std::vector<Sent> list = sent();
    // The PUT has two summaries because ids[0] was reported deleted while its record stayed in the
    // history. The one DELETE is for ids[1], which was on its way to the server when it was
    // deleted.
    EXPECT_EQ(methods(list), QStringLiteral("GET PUT2 DELETE"));
    EXPECT_TRUE(list.back().path.endsWith(text(ids[1])));
    EXPECT_TRUE(sync().status(account()).deletions.isEmpty());
}

TEST_F(CloudSyncTest, ADeletionWhileSignedInButUnconfirmedIsQueuedForThatAccount)
{
    const QUuid id = QUuid::createUuid();
    putStatus({{id}, {}, {}, std::nullopt});
    // A restart: the account is back, not yet confirmed by the server.
    AuthStore restarted(*settings, dir.filePath(QStringLiteral("cookies")), [] { return qint64(0); });
    ASSERT_TRUE(restarted.account());
    ASSERT_FALSE(restarted.confirmedAccountID());
    FakeSyncHost otherHost;
    CloudSync other(restarted, *settings, &otherHost);
    other.deleted(id, otherHost);
    EXPECT_EQ(other.status(restarted.account()->id).deletions, QSet<QUuid>{id});
    settle(other);   // a pass that went would end with its requests sent
    EXPECT_EQ(methods(sent()), QString());  // nothing goes until the account is confirmed
}

namespace {

// A card with one clip whose thumbnail is in the store's thumbnail folder.
CardRecord cardWithThumbnail(const HistoryStore &store)
{
    CardRecord r;
    r.id = QUuid::createUuid();
    r.projectName = QStringLiteral("Day");
    r.cardName = QStringLiteral("A001");
    r.start = r.end = QDateTime::fromSecsSinceEpoch(1'765'000'000, Qt::UTC);
    FileRecord f;
    f.relPath = QStringLiteral("CLIP/A.MXF");
    f.status = FileStatus::verified;
    f.clip = ClipInfo{};
    f.clip->thumbnail = r.id.toString(QUuid::WithoutBraces) + QStringLiteral(".jpg");
    r.files = {f};
    // The file is really written, because the tests tell a thumbnail that was dropped from one
    // that was kept by whether it exists.
    writeFile(store.thumbsDir() + u'/' + *f.clip->thumbnail, "jpeg");
    return r;
}

} // namespace

TEST_F(CloudSyncTest, DeletingARecordSavesFirstThenDropsItsThumbnailsAndItsSummary)
{
    auto store = std::make_shared<HistoryStore>(dir.filePath(QStringLiteral("history3")));
    AppModel m(auth.get(), store, settings.get());
    const CardRecord r = cardWithThumbnail(*store);
    const QString thumb = store->thumbsDir() + u'/' + *r.files[0].clip->thumbnail;
    bool saved = false;
    m.cardHistory()->changeHistory([&](std::vector<CardRecord> &h) { h.push_back(r); }, [&] { saved = true; });
    ASSERT_TRUE(waitFor([&] { return saved; }));
    m.cloudSync()->schedule(CloudSync::Trigger::accountOrSwitch, m.syncHost());
    ASSERT_TRUE(waitFor([&] { return !m.cloudSync()->draining(); }));
    EXPECT_EQ(methods(sent()), QStringLiteral("GET PUT1"));

    m.cardHistory()->deleteRecord(r.id.toString());
    ASSERT_TRUE(waitFor([&] { return !QFile::exists(thumb) && !m.cloudSync()->draining() && m.cardHistory()->records().empty(); }));
    ASSERT_TRUE(waitFor([&] { return !m.cloudSync()->draining(); }));
    EXPECT_EQ(methods(sent()), QStringLiteral("DELETE"));
    EXPECT_TRUE(m.alert().isEmpty());
    // A second store on the same folder reads what was saved, so a record removed from the model's
    // memory alone would show up here.
    HistoryStore reread(store->dir());
    EXPECT_TRUE(reread.load().empty());
}

TEST_F(CloudSyncTest, ADeletionWhoseSaveFailsChangesNothing)
{
    QString why;
    if (!LoopVolume::available(LoopVolume::Kind::ext4, &why))
        GTEST_SKIP() << why.toStdString();
    LoopVolume vol(LoopVolume::Kind::ext4);
    ASSERT_TRUE(vol.ok() && vol.mount()) << vol.error().toStdString();
    auto store = std::make_shared<HistoryStore>(vol.mountPoint() + QStringLiteral("/ZELK Offload"));
    AppModel m(auth.get(), store, settings.get());
    const CardRecord r = cardWithThumbnail(*store);
    const QString thumb = store->thumbsDir() + u'/' + *r.files[0].clip->thumbnail;
    bool saved = false;
    m.cardHistory()->changeHistory([&](std::vector<CardRecord> &h) { h.push_back(r); }, [&] { saved = true; });
    ASSERT_TRUE(waitFor([&] { return saved; }));
    m.cloudSync()->schedule(CloudSync::Trigger::accountOrSwitch, m.syncHost());
    ASSERT_TRUE(waitFor([&] { return !m.cloudSync()->draining(); }));
    // Called to empty the log, so that the check at the end sees requests made after the failed
    // deletion and no others.
    sent();

    // Read-only makes the save fail while the files already on the drive can still be read.
    ASSERT_EQ(QProcess::execute(QStringLiteral("mount"), {QStringLiteral("-o"), QStringLiteral("remount,ro"), vol.mountPoint()}), 0);
    m.cardHistory()->deleteRecord(r);
    ASSERT_TRUE(waitFor([&] { return !m.alert().isEmpty(); }));
    EXPECT_TRUE(m.alert().startsWith(QStringLiteral("删除记录失败："))) << m.alert().toStdString();
    ASSERT_EQ(m.cardHistory()->records().size(), 1u);
    EXPECT_EQ(m.cardHistory()->records().front().id, r.id);
    {
        DriveTouch touch("reading back the thumbnail the app kept on the test's read-only drive");
        EXPECT_TRUE(QFile::exists(thumb));
    }
    // The settings lie in the fixture's own folder, not on the read-only drive, so a deletion
    // could have been queued. It must not be: the record is still in the history, and its summary
    // has to stay on the server.
    EXPECT_TRUE(m.cloudSync()->status(account()).deletions.isEmpty());
    settle(*m.cloudSync());   // a pass that went would end with its requests sent
    EXPECT_EQ(methods(sent()), QString());
    (void)QProcess::execute(QStringLiteral("mount"), {QStringLiteral("-o"), QStringLiteral("remount,rw"), vol.mountPoint()});
}
