#include "projects/ProjectSync.h"

#include "HistoryStore.h"
#include "account/AuthStore.h"
#include "account/CloudSync.h"
#include "model/AppModel.h"
#include "model/AuthLink.h"
#include "platform/SettingsStore.h"
#include "projects/SyncReply.h"
#include "settings/CopySettings.h"
#include "projects/HomeRules.h"
#include "history/CardHistory.h"
#include "history/RecordValue.h"
#include "runs/ResultRules.h"
#include "PlatformFiles.h"
#include "ReportGenerator.h"
#include "Verdicts.h"
#include "projects/ProjectBook.h"
#include "runs/Runs.h"
#include "setup/Sources.h"
#include "setup/AutoStart.h"
#include "platform/MountMonitor.h"
#include "platform/VolumeProvider.h"

#include "AccountServer.h"
#include "ExternalTools.h"
#include "OrdinaryUser.h"
#include "PluggedVolumes.h"
#include "PrivateModes.h"
#include "TestFiles.h"
#include "FakeSyncHost.h"
#include "QmlHarness.h"
#include "ViewRest.h"
#include "WaitFor.h"

#include <QJsonArray>
#include <cerrno>
#include <QJsonDocument>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

const QJsonObject kSettings{{"drives", QJsonArray{QJsonObject{{"volume", "Shuttle"}, {"folder", "My Film"}}}},
                            {"structure", "roll"}, {"strict", false},
                            {"proxy", QJsonObject{{"on", false}, {"preset", "h264_1080p"}}}};

// The same settings as the book keeps them.
const ProjectSettings kBookSettings = *projectSettingsFromJson(kSettings);

QJsonObject remoteJson(const QString &id)
{
    return {{"id", id}, {"name", "My Film"}, {"settings", kSettings}, {"version", 3}, {"role", "owner"},
            {"owner", QJsonObject{{"name", "Ann"}}},
            {"members", QJsonArray{QJsonObject{{"id", "u1"}, {"name", "Ann"}, {"role", "owner"}}}},
            {"updatedAt", "2026-12-14T10:00:00.000Z"}};
}

// One client: its own settings, cookies and login, against the shared server; its
// synchroniser's views and start-up work for host, if any.
struct Client {
    Client(const QTemporaryDir &dir, const QString &name, SyncHost *host = nullptr)
        : settings(dir.filePath(name + QStringLiteral(".json"))),
          auth(settings, dir.filePath(name + QStringLiteral(".cookies")), [] { return qint64(0); }), link(auth),
          sync(link, host)
    {
    }
    bool login(const QString &email)
    {
        bool done = false, ok = false;
        auth.login(email, QStringLiteral("password1"), [&](std::optional<AuthError> e) { ok = !e, done = true; });
        return waitFor([&] { return done; }) && ok;
    }
    ProjectSync::Session session() { return *sync.session(); }

    SettingsStore settings;
    AuthStore auth;
    AuthLink link;
    ProjectSync sync;
};

template <class T>
Result<T, ProjectSync::Error> await(const std::function<void(ProjectSync::Done<T>)> &start)
{
    std::optional<Result<T, ProjectSync::Error>> out;
    start([&](Result<T, ProjectSync::Error> r) { out.emplace(std::move(r)); });
    EXPECT_TRUE(waitFor([&] { return out.has_value(); }, 30000));
    return out ? std::move(*out) : Result<T, ProjectSync::Error>(ProjectSync::Error(ProjectSync::Cancelled{}));
}

class ProjectSyncTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const QString why = AccountServer::unavailableReason(); !why.isEmpty())
            GTEST_SKIP() << why.toStdString();
        ASSERT_TRUE(server.start()) << server.why().toStdString();
        qputenv("ZELK_SERVER", server.base().toString().toUtf8());
        ASSERT_TRUE(server.addUser(QStringLiteral("a@b.c"), QStringLiteral("Ann"), QStringLiteral("password1")));
        ASSERT_TRUE(server.addUser(QStringLiteral("b@b.c"), QStringLiteral("Bo"), QStringLiteral("password1")));
        a = std::make_unique<Client>(dir, QStringLiteral("a"), hostOf(QStringLiteral("a")));
        b = std::make_unique<Client>(dir, QStringLiteral("b"), hostOf(QStringLiteral("b")));
        ASSERT_TRUE(a->login(QStringLiteral("a@b.c")));
        ASSERT_TRUE(b->login(QStringLiteral("b@b.c")));
        server.control("DELETE", QStringLiteral("requests"));
    }
    void TearDown() override { qunsetenv("ZELK_SERVER"); }
    // The book each client's synchroniser belongs to; none here.
    virtual SyncHost *hostOf(const QString &) { return nullptr; }

    // The project calls the server saw, as "METHOD path" with the path decoded.
    QStringList logged()
    {
        QStringList out;
        for (const QJsonValue &v : server.requests()) {
            const QJsonObject r = v.toObject();
            const QString path = r.value(QStringLiteral("path")).toString();
            if (path.contains(QStringLiteral("/zelk/")))
                out << r.value(QStringLiteral("method")).toString() + u' ' + path;
        }
        server.control("DELETE", QStringLiteral("requests"));
        return out;
    }
    ProjectSync::RemoteProject create(Client &c, const QUuid &id)
    {
        auto p = await<ProjectSync::RemoteProject>([&](auto done) {
            c.sync.createProject({id, QStringLiteral("My Film"), kBookSettings}, c.session(), {}, done);
        });
        EXPECT_TRUE(p.ok());
        return p.ok() ? *p : ProjectSync::RemoteProject{};
    }

    QTemporaryDir dir;
    AccountServer server;
    std::unique_ptr<Client> a, b;
};

} // namespace

TEST(ProjectSyncWire, SegmentsEncodeAllButLettersDigitsDashAndUnderscore)
{
    EXPECT_EQ(ProjectSync::segment(QStringLiteral("ab c/1")), QStringLiteral("ab%20c%2F1"));
    EXPECT_EQ(ProjectSync::segment(QStringLiteral("AB-12_cd")), QStringLiteral("AB-12_cd"));
    EXPECT_EQ(ProjectSync::segment(QStringLiteral("邀请")), QStringLiteral("邀请"));
    EXPECT_EQ(ProjectSync::segment(QStringLiteral("a.b?%")), QStringLiteral("a%2Eb%3F%25"));
}

TEST(ProjectSyncWire, RemoteProjectsDecodeStrictly)
{
    const QString lower = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
    auto p = ProjectSync::decodeRemoteProject(remoteJson(lower));
    ASSERT_TRUE(p.ok()) << p.error().toStdString();
    EXPECT_EQ(ProjectSync::idText(p->id), lower.toUpper());  // paths use the upper-case form
    EXPECT_FALSE(p->invite);
    EXPECT_EQ(p->members.size(), 1u);

    QJsonObject nullInvite = remoteJson(lower);
    nullInvite.insert(QStringLiteral("invite"), QJsonValue::Null);
    EXPECT_FALSE(ProjectSync::decodeRemoteProject(nullInvite)->invite);
    QJsonObject invite = remoteJson(lower);
    invite.insert(QStringLiteral("invite"), QJsonObject{{"code", "K7"}, {"expiresAt", "2026-12-21T10:00:00.000Z"}});
    EXPECT_EQ(ProjectSync::decodeRemoteProject(invite)->invite->code, QStringLiteral("K7"));
    for (const char *key : {"updatedAt", "owner", "members", "version", "settings"}) {
        SCOPED_TRACE(key);
        QJsonObject missing = remoteJson(lower);
        missing.remove(QLatin1StringView(key));
        EXPECT_FALSE(ProjectSync::decodeRemoteProject(missing).ok());
    }

    CardRecord r;
    r.id = QUuid::createUuid();
    QJsonObject summary = toJson(CloudOffload::make(r, {}, QStringLiteral("Cart")));
    QJsonObject withUser = summary;
    withUser.insert(QStringLiteral("userId"), QStringLiteral("u2"));
    EXPECT_TRUE(ProjectSync::decodeRecords(QJsonObject{{"records", QJsonArray{withUser}}}).ok());
    EXPECT_FALSE(ProjectSync::decodeRecords(QJsonObject{{"records", QJsonArray{withUser, summary}}}).ok());
    EXPECT_FALSE(ProjectSync::decodeOK(QJsonObject{}).ok());
    EXPECT_TRUE(ProjectSync::decodeOK(QJsonObject{{"ok", false}}).ok());
}

TEST_F(ProjectSyncTest, RefusalsBecomeConflictsAuthErrorsOrBadReplies)
{
    const QUuid id = QUuid::createUuid();
    const QString path = QStringLiteral("/zelk/projects/") + ProjectSync::idText(id);
    const QJsonObject withProject{{"error", "版本已变"}, {"project", remoteJson(ProjectSync::idText(id))}};
    struct Case {
        const char *name;
        QJsonObject fault;
        std::function<void(const ProjectSync::Error &)> expect;
    };
    auto authError = [](QString message, int status) {
        return [=](const ProjectSync::Error &e) {
            ASSERT_TRUE(std::holds_alternative<AuthError>(e));
            EXPECT_EQ(std::get<AuthError>(e).message, message);
            EXPECT_EQ(std::get<AuthError>(e).status, status);
        };
    };
    const Case cases[] = {
        {"409 with project", {{"kind", "status"}, {"status", 409}, {"body", withProject}},
         [&](const ProjectSync::Error &e) {
             ASSERT_TRUE(std::holds_alternative<ProjectSync::Conflict>(e));
             EXPECT_EQ(std::get<ProjectSync::Conflict>(e).message, QStringLiteral("版本已变"));
             EXPECT_EQ(std::get<ProjectSync::Conflict>(e).project.id, id);
         }},
        {"400 with project", {{"kind", "status"}, {"status", 400}, {"body", withProject}}, authError(QStringLiteral("版本已变"), 400)},
        {"409 without project", {{"kind", "status"}, {"status", 409}, {"body", QJsonObject{{"error", "冲突"}}}},
         authError(QStringLiteral("冲突"), 409)},
        {"500 {}", {{"kind", "status"}, {"status", 500}, {"body", QJsonObject{}}}, authError(QStringLiteral("服务器返回 500"), 500)},
        {"500 html", {{"kind", "html"}, {"status", 500}},
         [](const ProjectSync::Error &e) { EXPECT_TRUE(std::holds_alternative<BadServerResponse>(e)); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QJsonObject fault = c.fault;
        fault.insert(QStringLiteral("method"), QStringLiteral("PATCH"));
        fault.insert(QStringLiteral("path"), path);
        ASSERT_TRUE(server.fault(fault));
        auto r = await<ProjectSync::RemoteProject>([&](auto done) {
            a->sync.updateProject(id, {QStringLiteral("My Film"), kBookSettings, 1}, a->session(), {}, done);
        });
        ASSERT_FALSE(r.ok());
        c.expect(r.error());
    }
}

TEST_F(ProjectSyncTest, DeletingCallsNeedOnlyAnOkKey)
{
    const QUuid id = QUuid::createUuid();
    const QString path = QStringLiteral("/zelk/projects/") + ProjectSync::idText(id);
    ASSERT_TRUE(server.fault({{"kind", "status"}, {"status", 200}, {"method", "DELETE"}, {"path", path}, {"body", QJsonObject{{"ok", false}}}}));
    EXPECT_TRUE((await<ProjectSync::OK>([&](auto done) { a->sync.leaveProject(id, a->session(), {}, done); })).ok());
    ASSERT_TRUE(server.fault({{"kind", "status"}, {"status", 200}, {"method", "DELETE"}, {"path", path}, {"body", QJsonObject{}}}));
    auto r = await<ProjectSync::OK>([&](auto done) { a->sync.leaveProject(id, a->session(), {}, done); });
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(std::holds_alternative<DecodingError>(r.error()));
}

TEST_F(ProjectSyncTest, AReplyAfterLogoutIsNotUsedAndACancelledRequestIsNotSent)
{
    const ProjectSync::Session session = a->session();
    auto cancel = std::make_shared<ProjectSync::Cancel>();
    cancel->cancelled = true;
    auto cancelled = await<std::vector<ProjectSync::RemoteProject>>([&](auto done) { a->sync.listProjects(session, cancel, done); });
    ASSERT_FALSE(cancelled.ok());
    EXPECT_TRUE(std::holds_alternative<ProjectSync::Cancelled>(cancelled.error()));
    EXPECT_EQ(logged(), QStringList());

    ASSERT_TRUE(server.fault({{"kind", "delay"}, {"seconds", 1}, {"method", "GET"}, {"path", "/zelk/projects"}}));
    std::optional<Result<std::vector<ProjectSync::RemoteProject>, ProjectSync::Error>> out;
    a->sync.listProjects(session, {}, [&](auto r) { out.emplace(std::move(r)); });
    bool loggedOut = false;
    a->auth.logout([&] { loggedOut = true; });
    ASSERT_TRUE(waitFor([&] { return loggedOut && out.has_value(); }));
    ASSERT_FALSE(out->ok());
    ASSERT_TRUE(std::holds_alternative<AuthError>(out->error()));
    EXPECT_EQ(std::get<AuthError>(out->error()).message, ProjectSync::kChanged);
    EXPECT_EQ(std::get<AuthError>(out->error()).status, 0);

    const auto none = a->sync.session();
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error().message, ProjectSync::kNotConfirmed);
}

TEST_F(ProjectSyncTest, TheTenEndpointsBetweenAnOwnerAndAMember)
{
    const QUuid id = QUuid::createUuid();
    const ProjectSync::RemoteProject made = create(*a, id);
    EXPECT_EQ(made.id, id);
    EXPECT_EQ(made.role, QStringLiteral("owner"));

    auto invite = await<ProjectInvite>([&](auto done) { a->sync.openInvite(id, a->session(), {}, done); });
    ASSERT_TRUE(invite.ok());
    auto preview = await<ProjectSync::JoinPreview>([&](auto done) { b->sync.previewInvite(invite->code, b->session(), {}, done); });
    ASSERT_TRUE(preview.ok());
    EXPECT_EQ(*preview, (ProjectSync::JoinPreview{QStringLiteral("My Film"), QStringLiteral("Ann"), 1}));
    auto joined = await<ProjectSync::RemoteProject>([&](auto done) { b->sync.joinProject(invite->code, b->session(), {}, done); });
    ASSERT_TRUE(joined.ok());
    EXPECT_EQ(joined->role, QStringLiteral("member"));
    EXPECT_EQ(joined->members.size(), 2u);

    auto updated = await<ProjectSync::RemoteProject>([&](auto done) {
        b->sync.updateProject(id, {QStringLiteral("My Film"), kBookSettings, joined->version}, b->session(), {}, done);
    });
    ASSERT_TRUE(updated.ok());
    auto list = await<std::vector<ProjectSync::RemoteProject>>([&](auto done) { a->sync.listProjects(a->session(), {}, done); });
    ASSERT_TRUE(list.ok());
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ(list->front().version, updated->version);
    auto records = await<ProjectSync::Records>([&](auto done) { a->sync.projectOffloads(id, a->session(), {}, done); });
    ASSERT_TRUE(records.ok());

    EXPECT_TRUE((await<ProjectSync::OK>([&](auto done) { a->sync.removeMember(id, b->auth.account()->id, a->session(), {}, done); })).ok());
    EXPECT_TRUE((await<ProjectSync::OK>([&](auto done) { a->sync.closeInvite(id, a->session(), {}, done); })).ok());
    EXPECT_TRUE((await<ProjectSync::OK>([&](auto done) { a->sync.leaveProject(id, a->session(), {}, done); })).ok());

    // A code travels as one segment, other scripts included, and the server reads it back whole.
    for (const QString &code : {QStringLiteral("a b/c"), QStringLiteral("邀请")}) {
        auto r = await<ProjectSync::JoinPreview>([&](auto done) { b->sync.previewInvite(code, b->session(), {}, done); });
        ASSERT_FALSE(r.ok());
        ASSERT_TRUE(std::holds_alternative<AuthError>(r.error()));
        EXPECT_EQ(std::get<AuthError>(r.error()).status, 404);
    }
    const QStringList log = logged();
    ASSERT_GE(log.size(), 2);
    EXPECT_EQ(QUrl::fromPercentEncoding(log[log.size() - 2].toUtf8()), QStringLiteral("GET /api/review/zelk/join/a b/c"));
    EXPECT_TRUE(log[log.size() - 2].contains(QStringLiteral("%2F")));
    EXPECT_EQ(QUrl::fromPercentEncoding(log.last().toUtf8()), QStringLiteral("GET /api/review/zelk/join/邀请"));
}

namespace {

// A's synchroniser on a host of plain values, with a boot clock that runs with real time plus
// whatever the test adds, and a run that records itself and ends when the test says.
class ProjectSyncRunTest : public ProjectSyncTest {
protected:
    void SetUp() override
    {
        ProjectSyncTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        elapsed.start();
        sync = std::make_unique<ProjectSync>(a->link, nullptr, [this] { return elapsed.elapsed() + offset; });
        sync->setRun([this](SyncHost &, const ProjectSync::Session &, std::function<void()> done) {
            runStarts.push_back(elapsed.elapsed() + offset);
            events << QStringLiteral("run");
            ++inRun;
            maxInRun = std::max(maxInRun, inRun);
            finishRun = [this, done] { --inRun, done(); };
            if (autoFinish)
                QTimer::singleShot(0, [this] { std::exchange(finishRun, {})(); });
        });
    }

    QElapsedTimer elapsed;
    qint64 offset = 0;
    std::unique_ptr<ProjectSync> sync;
    FakeSyncHost host;
    std::vector<qint64> runStarts;
    QStringList events;
    int inRun = 0, maxInRun = 0;
    bool autoFinish = true;
    std::function<void()> finishRun;
};

} // namespace

TEST_F(ProjectSyncRunTest, ABurstOfRequestsEndsInOneRunAfterTheLast)
{
    qint64 last = 0;
    for (int i = 0; i < 10; ++i) {
        offset += 100;  // ten requests within a second
        last = elapsed.elapsed() + offset;
        sync->schedule(host);
    }
    ASSERT_TRUE(waitFor([&] { return !sync->hasWorker(); }, 10000));
    ASSERT_EQ(runStarts.size(), 1u);
    EXPECT_GE(runStarts[0], last + ProjectSync::kDebounceMs);
}

TEST_F(ProjectSyncRunTest, ARequestDuringARunMakesOneMoreRunAndOperationsWaitInOrder)
{
    autoFinish = false;
    sync->schedule(host);
    ASSERT_TRUE(waitFor([&] { return bool(finishRun); }));
    sync->schedule(host);
    sync->serial([&](ProjectSync::Guard) { events << QStringLiteral("op1"); });
    sync->serial([&](ProjectSync::Guard) { events << QStringLiteral("op2"); });
    QDeadlineTimer t(2000);
    waitFor([&] { return t.hasExpired(); }, 2100);
    EXPECT_EQ(events, QStringList{QStringLiteral("run")});  // the next run and the operations wait
    autoFinish = true;
    std::exchange(finishRun, {})();
    ASSERT_TRUE(waitFor([&] { return runStarts.size() == 2 && !sync->hasWorker() && !sync->running(); }, 10000));
    EXPECT_EQ(events, (QStringList{QStringLiteral("run"), QStringLiteral("op1"), QStringLiteral("op2"), QStringLiteral("run")}));
    EXPECT_EQ(maxInRun, 1);
}

TEST_F(ProjectSyncRunTest, SwitchingSyncOffWhileWaitingRunsNothingAndDropsMembersSummaries)
{
    sync->schedule(host);
    host.setMemberOffloads({{QUuid::createUuid(), {CloudOffload{}}}});
    host.setSyncOffloads(false);
    sync->schedule(host);
    EXPECT_TRUE(host.memberOffloads().empty());
    EXPECT_FALSE(sync->nextSync());
    ASSERT_TRUE(waitFor([&] { return !sync->hasWorker(); }, 5000));
    EXPECT_TRUE(runStarts.empty());
}

TEST_F(ProjectSyncRunTest, MembersSummariesNeverIncludeTheUsersOwn)
{
    const QUuid project = QUuid::createUuid();
    auto summary = [&](const QString &roll) {
        CardRecord r;
        r.id = QUuid::createUuid(), r.cardName = roll, r.projectName = QStringLiteral("My Film");
        r.start = r.end = QDateTime::fromSecsSinceEpoch(1'765'000'000, Qt::UTC);
        CloudOffload s = CloudOffload::make(r, {}, QStringLiteral("Cart"));
        s.projectId = project;
        return toJson(s);
    };
    const QJsonValue seeded = server.control("POST", QStringLiteral("seed"), QJsonObject{
        {"projects", QJsonArray{QJsonObject{{"id", ProjectSync::idText(project)}, {"name", "My Film"}, {"owner", "a@b.c"},
                                            {"members", QJsonArray{"b@b.c"}}}}},
        {"offloads", QJsonArray{QJsonObject{{"user", "a@b.c"}, {"records", QJsonArray{summary("A001")}}},
                                QJsonObject{{"user", "b@b.c"}, {"records", QJsonArray{summary("B001")}}}}}});
    ASSERT_TRUE(seeded.isObject());
    bool done = false;
    sync->fetchOffloads(project, host, *sync->session(), {}, [&](Result<bool, ProjectSync::Error> r) {
        EXPECT_TRUE(r.ok());
        done = true;
    });
    ASSERT_TRUE(waitFor([&] { return done; }));
    ASSERT_EQ(host.memberOffloads().count(project), 1u);
    const std::vector<CloudOffload> &others = host.memberOffloads().at(project);
    ASSERT_EQ(others.size(), 1u);
    EXPECT_EQ(others[0].roll, QStringLiteral("B001"));
}

TEST_F(ProjectSyncTest, TheModelBuildsItAndTheSyncSwitchAsksForARun)
{
    AppModel m(&a->auth, std::make_shared<HistoryStore>(dir.filePath(QStringLiteral("h2"))), &a->settings);
    ASSERT_TRUE(m.projectSync());
    EXPECT_EQ(m.property("projectSync").value<ProjectSync *>(), m.projectSync());
    EXPECT_FALSE(m.projectSync()->nextSync());
    m.settings()->setSyncOffloads(true);
    EXPECT_TRUE(m.projectSync()->nextSync());
    EXPECT_EQ(m.projectSync()->accountID(), a->auth.confirmedAccountID());
    m.settings()->setSyncOffloads(false);
    EXPECT_FALSE(m.projectSync()->nextSync());
}

namespace {

DriveFolder drive(const char *volume, const char *uuid = nullptr, const char *folder = "Film")
{
    return {uuid ? std::optional<QString>(QString::fromUtf8(uuid)) : std::nullopt, QString::fromUtf8(volume),
            QString::fromUtf8(folder)};
}

ZelkProject localProject(const QString &name, std::vector<DriveFolder> drives)
{
    ZelkProject p;
    p.id = QUuid::createUuid();
    p.name = name;
    p.settings.drives = std::move(drives);
    p.updatedAt = QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC);
    return p;
}

ProjectSync::RemoteProject remote(const QString &name, std::vector<DriveFolder> drives, const QString &updatedAt)
{
    ProjectSync::RemoteProject r;
    r.id = QUuid::createUuid();
    r.name = name;
    r.settings.drives = std::move(drives);
    r.settings.structure = QStringLiteral("project");
    r.version = 4;
    r.role = QStringLiteral("owner");
    r.owner.name = QStringLiteral("Ann");
    r.members = {{QStringLiteral("u1"), QStringLiteral("Ann"), QStringLiteral("owner"), std::nullopt}};
    r.updatedAt = updatedAt;
    return r;
}

} // namespace

TEST(ProjectReconcile, DrivesMergeByVolumeIdentityAndServerTimesReadOnlyInTheirOneForm)
{
    using D = std::vector<DriveFolder>;
    EXPECT_EQ(ProjectSync::mergedDrives({drive("A", "U")}, {drive("B", "U")}), (D{drive("A", "U")}));
    EXPECT_EQ(ProjectSync::mergedDrives({drive("V")}, {drive("V", "U2")}), (D{drive("V"), drive("V", "U2")}));
    EXPECT_EQ(ProjectSync::mergedDrives({}, {drive("V"), drive("V", nullptr, "Other")}), (D{drive("V")}));

    const QDateTime t(QDate(2025, 3, 4), QTime(5, 6, 7, 890), Qt::UTC);
    const struct { const char *text; std::optional<QDateTime> read; } times[] = {
        {"2025-03-04T05:06:07.890Z", t},
        {"2025-03-04T07:06:07.890+0200", t},
        {"2025-03-04T05:06:07Z", std::nullopt},
        {"2025-03-04T07:06:07.890+02:00", std::nullopt},
        {"2025-03-04 05:06:07.890Z", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto &c : times) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ProjectSync::serverTime(QString::fromUtf8(c.text)), c.read);
    }
}

TEST(ProjectReconcile, TheServerWinsUnlessTheLocalCopyHasUnsentChanges)
{
    // Unknown locally: appended with the server's name, settings and time, not dirty.
    {
        std::vector<ZelkProject> book;
        const auto r = remote(QStringLiteral("Night"), {drive("S", "US")}, QStringLiteral("2025-03-04T05:06:07.890Z"));
        ProjectSync::reconcile(r, book);
        ASSERT_EQ(book.size(), 1u);
        EXPECT_EQ(book[0].id, r.id);
        EXPECT_EQ(book[0].settings, r.settings);
        EXPECT_EQ(book[0].updatedAt, *ProjectSync::serverTime(r.updatedAt));
        EXPECT_FALSE(book[0].dirty);
        EXPECT_EQ(book[0].version, 4);
    }
    // An unlinked local project of the same name key: one project, local drives first, dirty
    // when they add one; a time without fraction keeps the local time.
    for (bool addsDrive : {true, false}) {
        SCOPED_TRACE(addsDrive);
        std::vector<ZelkProject> book{localProject(QStringLiteral(" my Film"), {drive(addsDrive ? "L" : "S", addsDrive ? "UL" : "US")})};
        const QDateTime localTime = book[0].updatedAt;
        const auto r = remote(QStringLiteral("My film"), {drive("S", "US")}, QStringLiteral("2025-03-04T05:06:07Z"));
        ProjectSync::reconcile(r, book);
        ASSERT_EQ(book.size(), 1u);
        EXPECT_EQ(book[0].id, r.id);
        EXPECT_EQ(book[0].name, QStringLiteral("My film"));
        EXPECT_EQ(book[0].settings.structure, QStringLiteral("project"));
        const std::vector<DriveFolder> expected = addsDrive ? std::vector<DriveFolder>{drive("L", "UL"), drive("S", "US")}
                                                            : std::vector<DriveFolder>{drive("S", "US")};
        EXPECT_EQ(book[0].settings.drives, expected);
        EXPECT_EQ(book[0].dirty, addsDrive);
        EXPECT_EQ(book[0].updatedAt, localTime);
    }
    // A linked project is found by its id only: a same-name server project is another one.
    {
        ZelkProject linked = localProject(QStringLiteral("My Film"), {});
        linked.version = 1;
        std::vector<ZelkProject> book{linked};
        ProjectSync::reconcile(remote(QStringLiteral("My Film"), {}, {}), book);
        ASSERT_EQ(book.size(), 2u);
        EXPECT_EQ(book[0], linked);
    }
    // A dirty copy keeps its name and settings; with the server's version its drives stay too.
    for (qint64 version : {4, 3}) {
        SCOPED_TRACE(version);
        const auto r = remote(QStringLiteral("Server Name"), {drive("S", "US")}, QStringLiteral("2025-03-04T05:06:07.890Z"));
        ZelkProject mine = localProject(QStringLiteral("Mine"), {drive("L", "UL")});
        mine.id = r.id, mine.version = version, mine.dirty = true, mine.settings.strict = true;
        std::vector<ZelkProject> book{mine};
        ProjectSync::reconcile(r, book);
        EXPECT_EQ(book[0].name, QStringLiteral("Mine"));
        EXPECT_EQ(book[0].settings.strict, true);
        EXPECT_TRUE(book[0].dirty);
        EXPECT_EQ(book[0].updatedAt, mine.updatedAt);
        EXPECT_EQ(book[0].version, 4);
        EXPECT_EQ(book[0].settings.drives.size(), version == 4 ? 1u : 2u);
    }
}

namespace {

// Two people, each with a synchroniser on a book of their own (a host of plain values: A's
// is ha, B's hb), against one server.
class SharedProjectsTest : public ProjectSyncTest {
protected:
    void SetUp() override
    {
        ProjectSyncTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // Runs come only when a test asks for one, so the request log is the test's own. The
        // switch asks the synchroniser, as the app's does.
        ha.switched = [this] { a->sync.schedule(ha); };
        hb.switched = [this] { b->sync.schedule(hb); };
        ha.setSyncOffloads(false);
        hb.setSyncOffloads(false);
    }
    template <class T>
    Result<T, ProjectSync::Error> op(const std::function<void(ProjectSync::Done<T>)> &start)
    {
        return await<T>(start);
    }
    // One run with the lock held, as the worker makes it.
    static void runSync(ProjectSync &sync, SyncHost &host)
    {
        bool done = false;
        sync.prepareAccount(host);
        sync.serial([&](ProjectSync::Guard guard) {
            sync.sync(host, *sync.session(), [&, guard]() mutable { guard.reset(), done = true; });
        });
        ASSERT_TRUE(waitFor([&] { return done; }, 30000));
    }
    static const ZelkProject &only(const SyncHost &host)
    {
        EXPECT_EQ(host.projectBook().size(), 1u);
        return host.projectBook().front();
    }
    static QString errorText(const ProjectSync::Error &e) { return ProjectSync::message(e); }
    SyncHost *hostOf(const QString &name) override { return name == QLatin1String("a") ? &ha : &hb; }
    void TearDown() override
    {
        appB.reset();
        appA.reset();
        ProjectSyncTest::TearDown();
    }

    // A's and B's apps, on histories of their own and sending no summaries until a test has them
    // send some, and A's local "My Film" shared (`myFilm`); B joins it when `join`.
    void shareMyFilm(bool join)
    {
        appA = std::make_unique<AppModel>(&a->auth, std::make_shared<HistoryStore>(dir.filePath(QStringLiteral("ha"))), &a->settings);
        appB = std::make_unique<AppModel>(&b->auth, std::make_shared<HistoryStore>(dir.filePath(QStringLiteral("hb"))), &b->settings);
        appA->settings()->setSyncOffloads(false);
        appB->settings()->setSyncOffloads(false);
        appA->projects()->setProjectBook({localProject(QStringLiteral("My Film"), {})});
        myFilm = only(appA->syncHost()).id;
        ASSERT_TRUE(op<bool>([&](auto done) { appA->projectSync()->share(myFilm, appA->syncHost(), done); }).ok());
        if (join) {
            ASSERT_TRUE(op<QString>([&](auto done) {
                            appB->projectSync()->join(only(appA->syncHost()).invite->code, appB->syncHost(), done);
                        }).ok());
        }
    }
    // The app sends these cards' summaries: they go into its history, and it has sent all it had.
    static void sendSummaries(AppModel &m, const std::vector<CardRecord> &cards)
    {
        m.settings()->setSyncOffloads(true);
        bool saved = false;
        m.cardHistory()->changeHistory([&](std::vector<CardRecord> &h) { h.insert(h.end(), cards.begin(), cards.end()); },
                                       [&] { saved = true; });
        ASSERT_TRUE(waitFor([&] { return saved; }));
        m.cloudSync()->schedule(CloudSync::Trigger::accountOrSwitch, m.syncHost());
        ASSERT_TRUE(waitFor([&] { return !m.cloudSync()->draining(); }, 60000));
    }
    // The other members' copies in "My Film" as the app has them.
    std::vector<CloudOffload> membersCopies(AppModel &m) const
    {
        const auto &all = m.syncHost().memberOffloads();
        return all.count(myFilm) ? all.at(myFilm) : std::vector<CloudOffload>{};
    }

    FakeSyncHost ha, hb;
    std::unique_ptr<AppModel> appA, appB;
    QUuid myFilm;
};

} // namespace

TEST_F(SharedProjectsTest, OneSharesAnotherJoinsAndEachSeesTheOthersCopies)
{
    ha.setProjectBook({localProject(QStringLiteral("My Film"), {drive("A", "UA")})});
    const QUuid id = only(ha).id;
    ProjectSync &sa = a->sync, &sb = b->sync;

    // Sharing a never-synced project stores it first, then opens the invite.
    ASSERT_TRUE(op<bool>([&](auto done) { sa.share(id, ha, done); }).ok());
    ASSERT_TRUE(only(ha).version && only(ha).invite);
    const QString firstCode = only(ha).invite->code;
    EXPECT_FALSE(only(ha).dirty);
    ASSERT_TRUE(op<bool>([&](auto done) { sa.share(id, ha, done); }).ok());
    const QString code = only(ha).invite->code;
    EXPECT_NE(code, firstCode);

    auto preview = op<ProjectSync::JoinPreview>([&](auto done) { sb.preview(code, done); });
    ASSERT_TRUE(preview.ok()) << errorText(preview.error()).toStdString();
    EXPECT_EQ(*preview, (ProjectSync::JoinPreview{QStringLiteral("My Film"), QStringLiteral("Ann"), 1}));

    // B owns an unshared project of that name on another drive: joining makes them one.
    hb.setProjectBook({localProject(QStringLiteral("my film "), {drive("B", "UB")})});
    auto joined = op<QString>([&](auto done) { sb.join(code, hb, done); });
    ASSERT_TRUE(joined.ok()) << errorText(joined.error()).toStdString();
    EXPECT_EQ(*joined, QStringLiteral("My Film"));
    const ZelkProject mine = only(hb);
    EXPECT_EQ(mine.id, id);
    EXPECT_EQ(mine.role, QStringLiteral("member"));
    EXPECT_EQ(mine.settings.drives, (std::vector<DriveFolder>{drive("B", "UB"), drive("A", "UA")}));
    EXPECT_FALSE(mine.dirty);  // the merged drives went to the server

    // A's next run takes B's drive and B's copies of the project.
    CardRecord card;
    card.id = QUuid::createUuid(), card.cardName = QStringLiteral("B001"), card.projectName = QStringLiteral("My Film");
    card.start = card.end = QDateTime::fromSecsSinceEpoch(1'765'000'000, Qt::UTC);
    CloudOffload summary = CloudOffload::make(card, {}, QStringLiteral("Cart"));
    summary.projectId = id;
    ASSERT_TRUE(server.control("POST", QStringLiteral("seed"),
                               {{"offloads", QJsonArray{QJsonObject{{"user", "b@b.c"}, {"records", QJsonArray{toJson(summary)}}}}}})
                    .isObject());
    runSync(a->sync, ha);
    EXPECT_EQ(only(ha).settings.drives, mine.settings.drives);
    EXPECT_EQ(only(ha).members.size(), 2u);
    ASSERT_EQ(ha.memberOffloads().count(id), 1u);
    ASSERT_EQ(ha.memberOffloads().at(id).size(), 1u);
    EXPECT_EQ(ha.memberOffloads().at(id)[0].roll, QStringLiteral("B001"));

    // A removes B: the entry goes and nothing is fetched.
    logged();
    ASSERT_TRUE(op<bool>([&](auto done) { sa.removeMember(b->auth.account()->id, id, ha, done); }).ok());
    EXPECT_EQ(ha.memberOffloads().count(id), 0u);
    EXPECT_EQ(only(ha).members.size(), 1u);
    EXPECT_FALSE(logged().join(u'\n').contains(QStringLiteral("/offloads")));
}

// A teammate joins on another computer, which tells the owner's nothing: the owner's page of
// the shared project shows the new member by the next project sync, with the window left as it
// is, not only once it is brought to the front again.
TEST_F(SharedProjectsTest, TheOwnersProjectPageShowsAJoinByTheNextSync)
{
    AppModel m(&a->auth, std::make_shared<HistoryStore>(dir.filePath(QStringLiteral("owner"))), &a->settings);
    m.start(QStringList{QStringLiteral("zelk")}, std::nullopt);
    ASSERT_TRUE(waitFor([&] { return m.isStarted(); }));
    m.settings()->setSyncOffloads(true);
    m.setProjectPollInterval(2000);   // past the synchroniser's own wait of 1.5 s
    m.projects()->chooseProject(QStringLiteral("My Film"), {});
    const auto mine = m.projects()->project(QStringLiteral("My Film"));
    ASSERT_TRUE(mine);
    ASSERT_TRUE(op<bool>([&](auto done) { m.projectSync()->share(mine->id, m.syncHost(), done); }).ok());
    const auto shared = m.projects()->project(QStringLiteral("My Film"));
    ASSERT_TRUE(shared && shared->invite);

    m.setScreen(Screen::project(QStringLiteral("My Film")));
    QmlHarness h(&m);
    ASSERT_NE(h.loadComponent(QStringLiteral("projects/ProjectView.qml"), {{"name", "My Film"}}), nullptr);
    EXPECT_SOON(h.text(QStringLiteral("shareButton")) == QStringLiteral("1 人"));

    ASSERT_TRUE(op<QString>([&](auto done) { b->sync.join(shared->invite->code, hb, done); }).ok());
    EXPECT_SOON(h.text(QStringLiteral("shareButton")) == QStringLiteral("2 人"));
    EXPECT_TRUE(settle(h.window(), 600));   // the page rises in
    h.saveScreen(QStringLiteral("project-member-joined"));
}

TEST_F(SharedProjectsTest, LeavingKeepsALocalProjectAndStoppingAnInviteSurvivesAFailedRefresh)
{
    ha.setProjectBook({localProject(QStringLiteral("My Film"), {drive("A", "UA")})});
    const QUuid id = only(ha).id;
    ProjectSync &sa = a->sync, &sb = b->sync;
    ASSERT_TRUE(op<bool>([&](auto done) { sa.share(id, ha, done); }).ok());
    ASSERT_TRUE(op<QString>([&](auto done) { sb.join(only(ha).invite->code, hb, done); }).ok());

    ASSERT_TRUE(server.fault({{"kind", "drop"}, {"method", "GET"}, {"path", "/zelk/projects"}}));
    ASSERT_TRUE(op<bool>([&](auto done) { sa.stopInvite(id, ha, done); }).ok());
    EXPECT_FALSE(only(ha).invite);

    const ZelkProject before = only(hb);
    ASSERT_TRUE(op<bool>([&](auto done) { sb.leave(id, hb, done); }).ok());
    const ZelkProject &left = only(hb);
    EXPECT_NE(left.id, id);
    EXPECT_EQ(left.name, before.name);
    EXPECT_EQ(left.settings, before.settings);
    EXPECT_FALSE(left.version || left.role || left.ownerName || left.invite);
    EXPECT_TRUE(left.members.empty());
    EXPECT_FALSE(left.dirty);
    EXPECT_EQ(hb.memberOffloads().count(id), 0u);
}

TEST_F(SharedProjectsTest, RefusalsReachTheCallerAsTheirMessages)
{
    // Signed in from the stored login but not confirmed in this run: nothing is sent.
    Client again(dir, QStringLiteral("a"));
    ASSERT_TRUE(again.auth.account());
    ASSERT_FALSE(again.auth.confirmedAccountID());
    FakeSyncHost host;
    logged();
    auto unconfirmed = op<QString>([&](auto done) { again.sync.join(QStringLiteral("ABCDE-FGHIJ"), host, done); });
    ASSERT_FALSE(unconfirmed.ok());
    EXPECT_EQ(errorText(unconfirmed.error()), ProjectSync::kNotConfirmed);
    EXPECT_EQ(logged(), QStringList());

    // A code the server does not know, sent as one segment; a project not in the book.
    auto unknown = op<QString>([&](auto done) { b->sync.join(QStringLiteral("a b/c"), hb, done); });
    ASSERT_FALSE(unknown.ok());
    ASSERT_TRUE(std::holds_alternative<AuthError>(unknown.error()));
    EXPECT_EQ(std::get<AuthError>(unknown.error()).status, 404);
    EXPECT_EQ(logged(), QStringList{QStringLiteral("POST /api/review/zelk/join/a%20b%2Fc")});
    auto missing = op<bool>([&](auto done) { a->sync.share(QUuid::createUuid(), ha, done); });
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(errorText(missing.error()), QStringLiteral("本机找不到这个项目"));
}

// What the share sheet and the join pane get for a failure, through the calls they make: the
// server's own words or ours in Chinese, never Qt's network strings or a decoder's notes.
TEST_F(SharedProjectsTest, FailuresReachTheViewsInTheirOwnWords)
{
    ha.setProjectBook({localProject(QStringLiteral("My Film"), {drive("A", "UA")})});
    const QString id = ProjectSync::idText(only(ha).id);
    ASSERT_TRUE(op<bool>([&](auto done) { a->sync.share(only(ha).id, ha, done); }).ok());
    const QString code = only(ha).invite->code;
    ASSERT_TRUE(op<QString>([&](auto done) { b->sync.join(code, hb, done); }).ok());

    const QString noConnection = QStringLiteral("连不上服务器。检查一下网络，再试一次。");
    struct Case {
        const char *name;
        Client *who;
        SyncReply *(SyncOperations::*method)(const QString &);
        QString arg;
        QJsonObject fault;   // empty: the server is stopped; a drop counts 3, as Qt resends a request once or twice
        QString text;        // the whole text, or (ending in "。") its beginning
    };
    const Case cases[] = {
        {"share, not JSON", a.get(), &SyncOperations::share, id, {{"kind", "contentType"}, {"method", "POST"}, {"path", "/zelk/projects/"}},
         QStringLiteral("服务器返回 200")},
        {"share, connection dropped", a.get(), &SyncOperations::share, id, {{"kind", "drop"}, {"method", "POST"}, {"path", "/zelk/projects/"}, {"count", 3}}, noConnection},
        {"preview, a proxy's page", b.get(), &SyncOperations::preview, code, {{"kind", "html"}, {"method", "GET"}, {"path", "/zelk/join/"}},
         QStringLiteral("服务器返回 502")},
        {"join, a reply that is no project", b.get(), &SyncOperations::join, code,
         {{"kind", "status"}, {"status", 200}, {"method", "POST"}, {"path", "/zelk/join/"}},
         QStringLiteral("看不懂服务器的回答。再试一次，还不行就更新 ZELK。")},
        {"leave, server refused", b.get(), &SyncOperations::leave, id, {{"kind", "status"}, {"status", 503}, {"method", "DELETE"}, {"path", "/zelk/projects/"}},
         QStringLiteral("服务器返回 503")},
        {"leave, server gone", b.get(), &SyncOperations::leave, id, {}, noConnection + QStringLiteral("（服务器拒绝了连接）")},
    };
    const QRegularExpression latin(QStringLiteral("[A-Za-z]{2,}"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.fault.isEmpty())
            server.stop();
        else
            ASSERT_TRUE(server.fault(c.fault));
        std::optional<QString> failure;
        QObject context;
        ASSERT_TRUE(callSync(&c.who->sync, [&c](SyncOperations &sync) { return (sync.*c.method)(c.arg); }, &context, [](const QVariant &) {},
                             [&](const QString &text) { failure = text; }));
        ASSERT_TRUE(waitFor([&] { return failure.has_value(); }, 30000));
        if (c.text.endsWith(u'。'))
            EXPECT_TRUE(failure->startsWith(c.text)) << failure->toStdString();
        else
            EXPECT_EQ(*failure, c.text);
        EXPECT_FALSE(QString(*failure).remove(QStringLiteral("ZELK")).contains(latin)) << failure->toStdString();
    }
}

TEST_F(SharedProjectsTest, UploadsRetryATakenIdAndAStaleVersionOnce)
{
    // The id is taken on the server by B's project: the creation goes again under a new id.
    ZelkProject film = localProject(QStringLiteral("My Film"), {drive("A", "UA")});
    film.dirty = true;
    ASSERT_TRUE(server.control("POST", QStringLiteral("seed"),
                               {{"projects", QJsonArray{QJsonObject{{"id", ProjectSync::idText(film.id)}, {"name", "Other"}, {"owner", "b@b.c"}}}}})
                    .isObject());
    ha.setProjectBook({film});
    ProjectSync &sa = a->sync;
    sa.prepareAccount(ha);
    auto created = op<QUuid>([&](auto done) { sa.upload(film.id, ha, *sa.session(), done); });
    ASSERT_TRUE(created.ok()) << errorText(created.error()).toStdString();
    EXPECT_NE(*created, film.id);
    EXPECT_EQ(only(ha).id, *created);
    EXPECT_FALSE(only(ha).dirty);
    EXPECT_EQ(only(ha).settings.structure, rawValue(ha.backupFolderStructure()));  // completed when sent
    const QUuid id = *created;

    // B joins and changes the drives; A's update on the old version merges and goes again.
    ASSERT_TRUE(op<bool>([&](auto done) { sa.share(id, ha, done); }).ok());
    ProjectSync &sb = b->sync;
    ASSERT_TRUE(op<QString>([&](auto done) { sb.join(only(ha).invite->code, hb, done); }).ok());
    hb.updateProject(id, [](ZelkProject &p) { p.settings.drives.push_back(drive("B", "UB")); });
    sb.prepareAccount(hb);
    ASSERT_TRUE(op<QUuid>([&](auto done) { sb.upload(id, hb, *sb.session(), done); }).ok());

    ha.updateProject(id, [](ZelkProject &p) { p.name = QStringLiteral("My Film 2"); });
    logged();
    auto patched = op<QUuid>([&](auto done) { sa.upload(id, ha, *sa.session(), done); });
    ASSERT_TRUE(patched.ok()) << errorText(patched.error()).toStdString();
    EXPECT_EQ(logged().filter(QStringLiteral("PATCH")).size(), 2);
    EXPECT_EQ(only(ha).name, QStringLiteral("My Film 2"));
    EXPECT_EQ(only(ha).settings.drives, (std::vector<DriveFolder>{drive("A", "UA"), drive("B", "UB")}));
    EXPECT_FALSE(only(ha).dirty);
}

TEST_F(SharedProjectsTest, ARunGoesOnPastARefusedUploadAndAFailedRefreshSendsNothing)
{
    ZelkProject first = localProject(QStringLiteral("One"), {}), second = localProject(QStringLiteral("Two"), {});
    first.dirty = second.dirty = true;
    ha.setProjectBook({first, second});
    logged();
    ASSERT_TRUE(server.fault({{"kind", "status"}, {"status", 500}, {"method", "GET"}, {"path", "/zelk/projects"}, {"body", QJsonObject{}}}));
    runSync(a->sync, ha);
    EXPECT_EQ(logged(), QStringList{QStringLiteral("GET /api/review/zelk/projects")});
    EXPECT_TRUE(ha.projectBook()[0].dirty && ha.projectBook()[1].dirty);

    ASSERT_TRUE(server.fault({{"kind", "status"}, {"status", 400}, {"method", "POST"}, {"path", "/zelk/projects"},
                              {"body", QJsonObject{{"error", "不行"}}}}));
    runSync(a->sync, ha);
    EXPECT_EQ(logged().filter(QStringLiteral("POST")).size(), 2);
    EXPECT_TRUE(ha.projectBook()[0].dirty);   // refused: tried again by the next run
    EXPECT_FALSE(ha.projectBook()[1].dirty);
    EXPECT_TRUE(ha.projectBook()[1].version);
}

TEST_F(SharedProjectsTest, AnotherAccountsBookLosesItsLinksOnceAndTheFirstAccountAdoptsIt)
{
    ha.setProjectBook({localProject(QStringLiteral("My Film"), {drive("A", "UA")})});
    const QUuid id = only(ha).id;
    ProjectSync &sa = a->sync;
    sa.prepareAccount(ha);  // the first account adopts the book as it is
    EXPECT_EQ(ha.projectsAccount(), a->auth.account()->id);
    ASSERT_TRUE(op<bool>([&](auto done) { sa.share(id, ha, done); }).ok());
    // And one that B shares with A.
    hb.setProjectBook({localProject(QStringLiteral("Shot"), {})});
    const QUuid shot = only(hb).id;
    ASSERT_TRUE(op<bool>([&](auto done) { b->sync.share(shot, hb, done); }).ok());
    ASSERT_TRUE(op<QString>([&](auto done) { sa.join(only(hb).invite->code, ha, done); }).ok());
    ASSERT_EQ(ha.projectBook().size(), 2u);
    const std::vector<ZelkProject> linked = ha.projectBook();

    bool out = false;
    a->auth.logout([&] { out = true; });
    ASSERT_TRUE(waitFor([&] { return out; }));
    sa.prepareAccount(ha);
    EXPECT_EQ(ha.projectBook(), linked);  // logged out: links and key stay
    EXPECT_EQ(ha.projectsAccount(), linked[0].members.front().id);

    ASSERT_TRUE(a->login(QStringLiteral("b@b.c")));
    ha.setMemberOffloads({{id, {CloudOffload{}}}});
    sa.prepareAccount(ha);
    EXPECT_TRUE(ha.memberOffloads().empty());
    ASSERT_EQ(ha.projectBook().size(), 2u);
    EXPECT_EQ(ha.projectBook()[0].id, id);  // owned, so the id stays
    EXPECT_NE(ha.projectBook()[1].id, shot);  // joined: a new one
    for (const ZelkProject &cleared : ha.projectBook()) {
        EXPECT_FALSE(cleared.version || cleared.invite || cleared.role || cleared.ownerName || cleared.dirty);
        EXPECT_TRUE(cleared.members.empty());
    }
    EXPECT_EQ(ha.projectsAccount(), b->auth.account()->id);
}

TEST_F(SharedProjectsTest, WorkUnderWayMeetsChangesMadeMeanwhile)
{
    ZelkProject one = localProject(QStringLiteral("One"), {}), two = localProject(QStringLiteral("Two"), {});
    one.dirty = two.dirty = true;
    ha.setProjectBook({one, two});
    ProjectSync &sa = a->sync;
    sa.prepareAccount(ha);

    // Whether a request of that method has reached the server since the log was last read.
    const auto arrived = [&](const char *method) {
        const QJsonArray requests = server.requests();
        return std::any_of(requests.begin(), requests.end(),
                           [&](const QJsonValue &r) { return r[QStringLiteral("method")].toString() == QLatin1String(method); });
    };

    // Sync switched off while the first creation is out: its reply is not used, nothing more is sent.
    logged();
    bool on = true, ended = false;
    ProjectSync::Session session = *sa.session([&] { return on; });
    ASSERT_TRUE(server.fault({{"kind", "delay"}, {"seconds", 2}, {"method", "POST"}, {"path", "/zelk/projects"}}));
    sa.sync(ha, session, [&] { ended = true; });
    ASSERT_TRUE(waitFor([&] { return arrived("POST"); }, 10000));   // the first creation is out, its answer held back
    on = false;
    ASSERT_TRUE(waitFor([&] { return ended; }, 10000));
    EXPECT_FALSE(on);
    EXPECT_TRUE(ha.projectBook()[0].dirty && ha.projectBook()[1].dirty);
    EXPECT_FALSE(ha.projectBook()[0].version);
    EXPECT_EQ(logged().filter(QStringLiteral("POST")).size(), 1);

    // Edited while its update is out: the reply's version, still dirty for the next run.
    ASSERT_TRUE(op<QUuid>([&](auto done) { sa.upload(one.id, ha, *sa.session(), done); }).ok());
    const qint64 version = *ha.projectBook()[0].version;
    ha.updateProject(one.id, [](ZelkProject &p) { p.settings.strict = true; });
    ASSERT_TRUE(server.fault({{"kind", "delay"}, {"seconds", 1}, {"method", "PATCH"}, {"path", "/zelk/projects/"}}));
    std::optional<Result<QUuid, ProjectSync::Error>> sent;
    logged();
    sa.upload(one.id, ha, *sa.session(), [&](auto r) { sent.emplace(std::move(r)); });
    ASSERT_TRUE(waitFor([&] { return arrived("PATCH"); }, 10000));   // the update is out, its answer held back
    ha.updateProject(one.id, [](ZelkProject &p) { p.settings.drives.push_back(drive("Late", "UL")); });
    ASSERT_TRUE(waitFor([&] { return sent.has_value(); }, 10000));
    ASSERT_TRUE(sent->ok());
    EXPECT_GT(*ha.projectBook()[0].version, version);
    EXPECT_TRUE(ha.projectBook()[0].dirty);
    EXPECT_EQ(ha.projectBook()[0].settings.drives.size(), 1u);
}

TEST_F(SharedProjectsTest, ARefreshUnlinksWhatTheServerDroppedAndAJoinLeavesSharedProjectsAlone)
{
    // B owns "Cut" and shares it with A.
    hb.setProjectBook({localProject(QStringLiteral("Cut"), {drive("B", "UB")})});
    const QUuid cut = only(hb).id;
    ASSERT_TRUE(op<bool>([&](auto done) { b->sync.share(cut, hb, done); }).ok());
    ASSERT_TRUE(op<QString>([&](auto done) { a->sync.join(only(hb).invite->code, ha, done); }).ok());
    runSync(b->sync, hb);
    ASSERT_EQ(only(hb).members.size(), 2u);
    const ZelkProject shared = only(hb);

    // A shares another project whose name has the same key; B joins it: B's own stays as it was.
    const QUuid other = QUuid::createUuid();
    ASSERT_TRUE((await<ProjectSync::RemoteProject>([&](auto done) {
        a->sync.createProject({other, QStringLiteral("CUT "), {}}, a->session(), {}, done);
    })).ok());
    auto invite = await<ProjectInvite>([&](auto done) { a->sync.openInvite(other, a->session(), {}, done); });
    ASSERT_TRUE(invite.ok());
    ASSERT_TRUE(op<QString>([&](auto done) { b->sync.join(invite->code, hb, done); }).ok());
    ASSERT_EQ(hb.projectBook().size(), 2u);
    EXPECT_EQ(hb.projectBook()[0], shared);
    EXPECT_EQ(hb.projectBook()[1].id, other);

    // B removes A from "Cut": A's next run finds it gone and keeps a local project under a new id.
    ASSERT_TRUE(op<bool>([&](auto done) { b->sync.removeMember(a->auth.account()->id, cut, hb, done); }).ok());
    ha.setMemberOffloads({{cut, {CloudOffload{}}}});
    runSync(a->sync, ha);
    const ZelkProject &mine = only(ha);
    EXPECT_NE(mine.id, cut);
    EXPECT_EQ(mine.name, QStringLiteral("Cut"));
    EXPECT_FALSE(mine.version || mine.role || mine.dirty);
    EXPECT_TRUE(ha.memberOffloads().empty());
}

TEST_F(SharedProjectsTest, AJoinSendsTheCopiesAlreadyMadeAgainWithTheProjectsLink)
{
    // On the app's models: the join asks the model to send the copies again.
    ASSERT_NO_FATAL_FAILURE(shareMyFilm(false));
    AppModel &ma = *appA, &mb = *appB;

    // B copied a card for "my film" before joining; its summary went up without a project.
    CardRecord card;
    card.id = QUuid::createUuid(), card.cardName = QStringLiteral("B001"), card.projectName = QStringLiteral("my film");
    card.start = QDateTime::fromSecsSinceEpoch(1'765'000'000, Qt::UTC), card.end = card.start.addSecs(30);
    card.destinations = {QStringLiteral("/mnt/Shuttle/B001")};
    card.hostName = QStringLiteral("cart");
    ASSERT_NO_FATAL_FAILURE(sendSummaries(mb, {card}));
    ASSERT_TRUE(logged().contains(QStringLiteral("PUT /api/review/zelk/offloads")));
    runSync(*ma.projectSync(), ma.syncHost());
    auto others = [&] { return membersCopies(ma); };
    EXPECT_TRUE(others().empty());

    ASSERT_TRUE(op<QString>([&](auto done) { mb.projectSync()->join(only(ma.syncHost()).invite->code, mb.syncHost(), done); }).ok());
    const bool linked = waitFor([&] {
        if (mb.cloudSync()->draining())
            return false;
        runSync(*ma.projectSync(), ma.syncHost());
        return others().size() == 1;
    }, 30000);
    ASSERT_TRUE(linked);
    EXPECT_EQ(others()[0].roll, QStringLiteral("B001"));
}

// B's copy whose backup on one drive was written and compared but not read back from it: the
// summary B's app sends says so and names the disk, the server keeps it so, and A's project
// list counts the card as not passed and shows no tick for it, beside B's proven copy. A
// summary an older client sent calling such a copy a success is kept as none.
TEST_F(SharedProjectsTest, ACopyNotReadBackIsNeverVerifiedForTheTeam)
{
    ASSERT_NO_FATAL_FAILURE(shareMyFilm(true));
    AppModel &ma = *appA, &mb = *appB;

    auto copy = [](const char *name, bool readBack) {
        CardRecord card;
        card.id = QUuid::createUuid(), card.cardName = QString::fromLatin1(name), card.projectName = QStringLiteral("My Film");
        card.start = QDateTime::fromSecsSinceEpoch(1'765'000'000, Qt::UTC), card.end = card.start.addSecs(30);
        card.destinations = {QStringLiteral("/mnt/RAID/") + card.cardName, QStringLiteral("/mnt/Shuttle/") + card.cardName};
        for (const QString &d : card.destinations)
            card.mhlFiles << d + QStringLiteral("/x.mhl");
        card.hostName = QStringLiteral("cart");
        FileRecord f;
        f.relPath = QStringLiteral("CLIP/C1.MOV"), f.size = 10, f.hash = QStringLiteral("0123456789abcdef");
        f.status = readBack ? FileStatus::verified : FileStatus::compared;
        card.files = {f};
        card.totalBytes = 10;
        if (!readBack) {
            card.unreadDestinations = QStringList{card.destinations[1]};
            card.notReadBack = QStringList{card.destinations[1] + QStringLiteral("：") + notReadBackText(QStringLiteral("/dev/sdb1"))};
        }
        return card;
    };
    const CardRecord unread = copy("B001", false), proven = copy("B002", true);
    ASSERT_NO_FATAL_FAILURE(sendSummaries(mb, {unread, proven}));
    // An older client's summary of such a copy, sent as a success.
    CloudOffload older = CloudOffload::make(copy("B003", false), {}, QStringLiteral("Cart"));
    older.projectId = myFilm;
    QJsonObject olderJson = toJson(older);
    olderJson.insert(QStringLiteral("success"), true);
    ASSERT_TRUE(server.control("POST", QStringLiteral("seed"),
                               {{"offloads", QJsonArray{QJsonObject{{"user", "b@b.c"}, {"records", QJsonArray{olderJson}}}}}})
                    .isObject());

    auto others = [&] { return membersCopies(ma); };
    ASSERT_TRUE(waitFor([&] {
        runSync(*ma.projectSync(), ma.syncHost());
        return others().size() == 3;
    }, 30000));
    std::map<QString, CloudOffload> byRoll;
    for (const CloudOffload &s : others())
        byRoll[s.roll] = s;
    for (const char *roll : {"B001", "B003"}) {
        SCOPED_TRACE(roll);
        EXPECT_FALSE(byRoll[QString::fromLatin1(roll)].success);
        EXPECT_EQ(byRoll[QString::fromLatin1(roll)].notReadBack, QStringList{QStringLiteral("Shuttle")});
    }
    EXPECT_TRUE(byRoll[QStringLiteral("B002")].success);
    EXPECT_FALSE(byRoll[QStringLiteral("B002")].notReadBack);

    // A's tile and rows: two of three cards not passed, and the rows say which disk.
    const QVariantMap tile = ma.projects()->summary(QStringLiteral("My Film")).toMap();
    EXPECT_EQ(tile.value(QStringLiteral("failedCount")).toLongLong(), 2);
    for (const QVariant &row : tile.value(QStringLiteral("cloud")).toList()) {
        const QVariantMap m = row.toMap();
        SCOPED_TRACE(m.value(QStringLiteral("roll")).toString().toStdString());
        const bool isProven = m.value(QStringLiteral("roll")).toString() == QStringLiteral("B002");
        EXPECT_EQ(m.value(QStringLiteral("success")).toBool(), isProven);
        EXPECT_EQ(m.value(QStringLiteral("notReadBack")).toStringList(), isProven ? QStringList() : QStringList{QStringLiteral("Shuttle")});
    }
}

namespace {

// The model as the program builds it, over a history and a book left by the last session:
// the login check answers before the window's first frame, so both synchronisers are asked
// before start() and again while the history is read.
struct LastSession {
    CardRecord copied;
    QByteArray storedBook;

    LastSession(const QString &historyDir, SettingsStore &settings, const std::vector<ZelkProject> &book,
                const QString &bookAccount)
    {
        copied.id = QUuid::createUuid();
        copied.projectName = QStringLiteral("Night Shoot");
        copied.cardName = QStringLiteral("A001");
        copied.destinations = {QStringLiteral("/mnt/Shuttle/A001")};
        copied.mhlFiles = {QStringLiteral("x.mhl")};
        copied.start = QDateTime::fromSecsSinceEpoch(1'765'000'000, Qt::UTC);
        copied.end = copied.start.addSecs(30);
        copied.hostName = QStringLiteral("cart");
        EXPECT_TRUE(HistoryStore(historyDir).saveChecked({copied}).ok());
        storedBook = encodeProjectBook(book);
        EXPECT_TRUE(settings.setData(QStringLiteral("zelkProjects"), storedBook));
        EXPECT_TRUE(settings.setString(ProjectSync::kAccountKey, bookAccount));
    }

    void start(AppModel &m, SettingsStore &settings) const
    {
        m.holdSyncsUntilStarted();
        m.projectSync()->schedule(m.syncHost());
        m.cloudSync()->schedule(CloudSync::Trigger::accountOrSwitch, m.syncHost());
        m.projects()->setProjectBook({});
        m.start({QStringLiteral("zelk")}, std::nullopt);
        m.projectSync()->schedule(m.syncHost());
        m.cloudSync()->schedule(CloudSync::Trigger::becameActive, m.syncHost());
        // Nothing wrote over the stored book before it was read.
        EXPECT_EQ(settings.dataValue(QStringLiteral("zelkProjects")).value_or(QByteArray()), storedBook);
        EXPECT_TRUE(waitFor([&] { return m.isStarted(); }));
    }
};

} // namespace

TEST_F(ProjectSyncTest, StartUpSyncsWaitForTheHistoryAndTheBookThenSendWhatTheLastSessionLeft)
{
    ZelkProject film = localProject(QStringLiteral("Night Shoot"), {drive("Shuttle", "U1", "Night Shoot")});
    film.dirty = true;   // never reached the server
    const LastSession last(dir.filePath(QStringLiteral("h-start")), a->settings, {film}, a->auth.account()->id);
    AppModel m(&a->auth, std::make_shared<HistoryStore>(dir.filePath(QStringLiteral("h-start"))), &a->settings);
    last.start(m, a->settings);

    // The project reaches the server with its drive folder.
    ASSERT_TRUE(waitFor([&] { const auto p = m.projects()->project("Night Shoot"); return p && p->version; }, 30000));
    EXPECT_EQ(m.projects()->project("Night Shoot")->settings.drives, film.settings.drives);
    const auto listed = await<std::vector<ProjectSync::RemoteProject>>(
        [&](auto done) { a->sync.listProjects(a->session(), {}, done); });
    ASSERT_TRUE(listed.ok());
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ(listed->front().id, film.id);
    EXPECT_EQ(listed->front().settings.drives, film.settings.drives);
    // The copy summarised nowhere yet goes up at start.
    EXPECT_TRUE(waitFor([&] { return m.cloudSync()->status(a->auth.account()->id).synced.contains(last.copied.id); },
                        30000));
    EXPECT_EQ(m.cardHistory()->records().size(), 1u);
}

// The window's calls reach the book of the application whose synchroniser they call, also
// with the summaries switched off, when no run has bound the synchroniser to it.
TEST_F(ProjectSyncTest, TheWindowsShareSharesTheApplicationsOwnProject)
{
    const ZelkProject film = localProject(QStringLiteral("Night Shoot"), {drive("Shuttle", "U1", "Night Shoot")});
    const LastSession last(dir.filePath(QStringLiteral("h-view")), a->settings, {film}, a->auth.account()->id);
    AppModel m(&a->auth, std::make_shared<HistoryStore>(dir.filePath(QStringLiteral("h-view"))), &a->settings);
    m.settings()->setSyncOffloads(false);
    last.start(m, a->settings);

    bool shared = false;
    std::optional<QString> failure;
    ASSERT_TRUE(callSync(m.projectSync(), [&film](SyncOperations &sync) { return sync.share(ProjectSync::idText(film.id)); }, &m,
                         [&](const QVariant &) { shared = true; }, [&](const QString &why) { failure = why; }));
    ASSERT_TRUE(waitFor([&] { return shared || failure; }, 30000));
    EXPECT_EQ(failure, std::nullopt);
    const auto p = m.projects()->project("Night Shoot");
    ASSERT_TRUE(p);
    EXPECT_TRUE(p->version && p->invite);
}

TEST_F(ProjectSyncTest, AnotherAccountsBookLoadedAfterTheSwitchLosesThatAccountsLinks)
{
    ZelkProject linked = localProject(QStringLiteral("Night Shoot"), {drive("Shuttle", "U1", "Night Shoot")});
    linked.version = 7;
    linked.role = QStringLiteral("owner");
    linked.members = {{QStringLiteral("old"), QStringLiteral("Old"), QStringLiteral("owner"), std::nullopt}};
    const LastSession last(dir.filePath(QStringLiteral("h-switch")), a->settings, {linked}, QStringLiteral("old"));
    AppModel m(&a->auth, std::make_shared<HistoryStore>(dir.filePath(QStringLiteral("h-switch"))), &a->settings);
    last.start(m, a->settings);

    ASSERT_TRUE(waitFor([&] { return m.syncHost().projectsAccount() == a->auth.account()->id; }));
    const auto p = m.projects()->project("Night Shoot");
    ASSERT_TRUE(p);
    EXPECT_FALSE(p->version);
    EXPECT_FALSE(p->role);
    EXPECT_TRUE(p->members.empty());
    EXPECT_EQ(p->settings.drives, linked.settings.drives);
    // And so does the stored book.
    EXPECT_EQ(decodeProjectBook(a->settings.dataValue(QStringLiteral("zelkProjects")).value_or(QByteArray())).projects,
              m.projects()->projectBook());
}

namespace {

// A project the owner shares: settings unlike any default, so a project made again from the
// history and pushed over it would show.
ProjectSettings teamSettings(const QString &folder)
{
    return {{DriveFolder{QStringLiteral("US"), QStringLiteral("Shuttle"), folder}}, QStringLiteral("projectDate"), true,
            ProjectSettings::Proxy{true, QStringLiteral("h264720p")}};
}

CardRecord historyRecord(const QString &project, qint64 start)
{
    CardRecord r;
    r.id = QUuid::createUuid();
    r.projectName = project;
    r.cardName = QStringLiteral("A001");
    r.sourcePath = QStringLiteral("/media/A001");
    r.start = QDateTime::fromSecsSinceEpoch(start, Qt::UTC);
    r.end = r.start.addSecs(60);
    return r;
}

} // namespace

// A book damaged on one computer of a signed-in member: what reads whole is kept, and the
// team's project on the server (its settings and its version) is never replaced by what was
// made again from the history; the other member still sees the owner's settings.
TEST_F(SharedProjectsTest, ADamagedBookNeverOverwritesTheTeamsProject)
{
    enum class Who { owner, member };
    // Each takes the stored book (the whole project first, the shared one second) and the
    // settings file's text, and spoils one of them.
    struct Case {
        const char *name;
        Who who;
        std::function<void(QByteArray &book)> spoilBook;
        std::function<void(QByteArray &file)> spoilFile;
        bool sharedKeptWhole;   // the shared project's entry reads whole after all
    };
    const auto secondEntry = [](const QByteArray &book) { return book.indexOf("},{") + 2; };
    const Case cases[] = {
        {"the second entry cut off by a torn write", Who::member,
         [&](QByteArray &b) { b.truncate(secondEntry(b) + 40); }, {}, false},
        {"corrupt values in the second entry", Who::owner,
         [](QByteArray &b) {
             QJsonArray all = QJsonDocument::fromJson(b).array();
             QJsonObject e = all[1].toObject();
             QJsonObject s = e["settings"].toObject();
             s["strict"] = "yes";
             e["settings"] = s;
             e["dirty"] = true;   // as if a change had waited to go up
             all[1] = e;
             b = QJsonDocument(all).toJson(QJsonDocument::Compact);
         }, {}, false},
        {"a bad id", Who::member,
         [](QByteArray &b) {
             QJsonArray all = QJsonDocument::fromJson(b).array();
             QJsonObject e = all[1].toObject();
             e["id"] = "P5";
             all[1] = e;
             b = QJsonDocument(all).toJson(QJsonDocument::Compact);
         }, {}, false},
        {"the book cut in half", Who::owner, [](QByteArray &b) { b.truncate(b.size() / 2); }, {}, false},
        {"a corrupt settings file", Who::member, {},
         [](QByteArray &f) { f.insert(f.indexOf('{') + 1, "\x01\xff"); }, true},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QStringLiteral("P5 %1").arg(++n), local = QStringLiteral("P1 %1").arg(n);
        // The owner shares the project; the member joins it.
        const QUuid id = QUuid::createUuid();
        ASSERT_TRUE((await<ProjectSync::RemoteProject>([&](auto done) {
            a->sync.createProject({id, name, teamSettings(name)}, a->session(), {}, done);
        })).ok());
        auto invite = await<ProjectInvite>([&](auto done) { a->sync.openInvite(id, a->session(), {}, done); });
        ASSERT_TRUE(invite.ok());
        ASSERT_TRUE(op<QString>([&](auto done) { b->sync.join(invite->code, hb, done); }).ok());
        const auto onServer = [&]() -> std::optional<ProjectSync::RemoteProject> {
            auto listed = await<std::vector<ProjectSync::RemoteProject>>(
                [&](auto done) { a->sync.listProjects(a->session(), {}, done); });
            EXPECT_TRUE(listed.ok());
            for (const ProjectSync::RemoteProject &r : listed.ok() ? *listed : std::vector<ProjectSync::RemoteProject>{})
                if (r.id == id)
                    return r;
            return std::nullopt;
        };
        const auto before = onServer();
        ASSERT_TRUE(before);

        // The damaged computer's book as its last sync left it: an own project, then the shared one.
        const QString who = c.who == Who::owner ? QStringLiteral("a") : QStringLiteral("b");
        const QString email = who + QStringLiteral("@b.c");
        const QString tag = who + QString::number(n);
        ZelkProject own;
        own.id = QUuid::createUuid(), own.name = local, own.updatedAt = QDateTime::currentDateTimeUtc();
        own.settings = {{DriveFolder{QStringLiteral("UC"), QStringLiteral("Cart"), local}}, QStringLiteral("roll"), false,
                        std::nullopt};
        std::vector<ZelkProject> book{own};
        {
            Client lister(dir, tag + QStringLiteral("-list"));
            ASSERT_TRUE(lister.login(email));
            auto listed = await<std::vector<ProjectSync::RemoteProject>>(
                [&](auto done) { lister.sync.listProjects(lister.session(), {}, done); });
            ASSERT_TRUE(listed.ok());
            for (const ProjectSync::RemoteProject &r : *listed)
                if (r.id == id)
                    ProjectSync::reconcile(r, book);
        }
        ASSERT_EQ(book.size(), 2u);
        ASSERT_EQ(book[1].version, before->version);
        QByteArray stored = encodeProjectBook(book);
        if (c.spoilBook)
            c.spoilBook(stored);
        {
            Client last(dir, tag);
            ASSERT_TRUE(last.login(email));
            ASSERT_TRUE(last.settings.setData(QStringLiteral("zelkProjects"), stored));
            ASSERT_TRUE(last.settings.setString(ProjectSync::kAccountKey, last.auth.account()->id));
            ASSERT_TRUE(last.settings.flush());
        }
        const QString settingsFile = dir.filePath(tag + QStringLiteral(".json"));
        if (c.spoilFile) {
            QFile f(settingsFile);
            ASSERT_TRUE(f.open(QIODevice::ReadWrite));
            QByteArray text = f.readAll();
            c.spoilFile(text);
            ASSERT_TRUE(f.resize(0) && f.seek(0) && f.write(text) == text.size());
        }
        const QString historyDir = dir.filePath(tag + QStringLiteral("-history"));
        ASSERT_TRUE(HistoryStore(historyDir).saveChecked({historyRecord(local, 1'765'000'000),
                                                          historyRecord(name, 1'765'000'100)}).ok());

        // The next start, signed in (again, where the settings file lost the login) and confirmed.
        Client next(dir, tag);
        ASSERT_TRUE(next.login(email));
        AppModel m(&next.auth, std::make_shared<HistoryStore>(historyDir), &next.settings);
        m.settings()->setSyncOffloads(false);   // the runs come when the test makes them
        m.start({QStringLiteral("zelk")}, std::nullopt);
        ASSERT_TRUE(waitFor([&] { return m.isStarted(); }));

        // What read whole is kept as it was, and the user hears what was kept and what was lost.
        ASSERT_TRUE(m.projects()->project(local));
        EXPECT_EQ(*m.projects()->project(local), own);
        // The settings file's own line names its kept copy by path.
        QStringList lines = m.alert().split(u'\n');
        lines.removeIf([](const QString &line) { return line.startsWith(QStringLiteral("设置文件无法读取")); });
        const QString alert = lines.join(u'\n');
        EXPECT_TRUE(alert.contains(QStringLiteral("“%1”已完整保留").arg(local)) || c.sharedKeptWhole)
            << alert.toStdString();
        EXPECT_EQ(alert.contains(name), !c.sharedKeptWhole) << alert.toStdString();
        EXPECT_FALSE(alert.contains(QRegularExpression(QStringLiteral("[A-Za-z]{3,}")))) << alert.toStdString();
        if (c.spoilBook)
            EXPECT_EQ(next.settings.dataValue(QStringLiteral("zelkProjects.unreadable")), stored);
        else
            EXPECT_TRUE(next.settings.keptAside() && QFileInfo::exists(*next.settings.keptAside()));
        ASSERT_TRUE(m.projects()->project(name));
        EXPECT_EQ(m.projects()->project(name)->salvaged, !c.sharedKeptWhole);

        logged();
        runSync(*m.projectSync(), m.syncHost());
        EXPECT_TRUE(logged().filter(QRegularExpression(QStringLiteral("^(POST|PATCH) "))).isEmpty());
        const auto after = onServer();
        ASSERT_TRUE(after);
        EXPECT_EQ(after->settings, teamSettings(name));
        EXPECT_EQ(after->version, before->version);
        // The damaged computer now holds the team's project under its id, settled.
        const auto mine = m.projects()->project(name);
        ASSERT_TRUE(mine);
        EXPECT_EQ(mine->id, id);
        EXPECT_EQ(mine->settings, teamSettings(name));
        EXPECT_FALSE(mine->salvaged || mine->dirty);
        EXPECT_EQ(*m.projects()->project(local), own);

        // The other member's next run shows the owner's settings.
        runSync(b->sync, hb);
        const auto it = std::find_if(hb.projectBook().begin(), hb.projectBook().end(),
                                     [&](const ZelkProject &p) { return p.id == id; });
        ASSERT_NE(it, hb.projectBook().end());
        EXPECT_EQ(it->settings, teamSettings(name));
    }
}

namespace {

// The team's project as the owner made it and shared it, joined by the member; and the
// server's copy of it, to compare before and after the member's start.
struct TeamProject {
    QUuid id;
    QString name;
};

// A member's start where the settings file did not read: signed in by the cookie file alone,
// the history holding a card of the team's project. What the start must show: no project sent,
// the team's settings in the member's book, and the user told what came from the account.
struct LostStart {
    // Settings file, cookie file and history folder of the member's computer.
    QString settingsFile, cookies, historyDir;
    // What the alert must name as held by the kept copy and not taken; empty: nothing.
    QString notTaken = {};

    // Run in this process or in a child as another user: EXPECTs tell what failed.
    void run(const QString &project, const ProjectSettings &team) const
    {
        SettingsStore settings(settingsFile);
        EXPECT_NE(settings.fileState(), SettingsStore::FileState::read);
        AuthStore auth(settings, cookies, [] { return qint64(0); });
        bool answered = false;
        auth.refresh(true, [&] { answered = true; });
        ASSERT_TRUE(waitFor([&] { return answered; }, 30000));
        ASSERT_TRUE(auth.confirmedAccountID()) << "the cookie did not sign in";
        AppModel m(&auth, std::make_shared<HistoryStore>(historyDir), &settings);
        m.settings()->setSyncOffloads(false);
        m.start({QStringLiteral("zelk")}, std::nullopt);
        ASSERT_TRUE(waitFor([&] { return m.isStarted(); }));
        ASSERT_TRUE(m.projects()->project(project));
        EXPECT_TRUE(m.projects()->project(project)->salvaged);

        bool done = false;
        ProjectSync &sync = *m.projectSync();
        sync.prepareAccount(m.syncHost());
        sync.serial([&](ProjectSync::Guard guard) {
            sync.sync(m.syncHost(), *sync.session(), [&, guard]() mutable { guard.reset(), done = true; });
        });
        ASSERT_TRUE(waitFor([&] { return done; }, 30000));
        const auto mine = m.projects()->project(project);
        ASSERT_TRUE(mine);
        EXPECT_EQ(mine->settings, team);
        EXPECT_TRUE(mine->version);
        EXPECT_FALSE(mine->salvaged || mine->dirty);
        const QString alert = m.alert();
        EXPECT_TRUE(alert.contains(QRegularExpression(QStringLiteral("已从账号取回项目[^。\n]*“%1”[^。\n]*的设置")
                                                          .arg(QRegularExpression::escape(project)))))
            << alert.toStdString();
        // Where the book came from: made again from the history, or an earlier kept copy.
        EXPECT_TRUE(alert.contains(QStringLiteral("已按拷卡记录重新建立")) || alert.contains(QStringLiteral("已从之前保留的副本")))
            << alert.toStdString();
        EXPECT_FALSE(alert.contains(QStringLiteral("无法保存"))) << alert.toStdString();
        if (!notTaken.isEmpty())
            EXPECT_TRUE(alert.contains(QStringLiteral("项目“%1”本机旧设置中的%2没有采用").arg(project, notTaken)))
                << alert.toStdString();
        else
            EXPECT_FALSE(alert.contains(QStringLiteral("没有采用"))) << alert.toStdString();
        // Printed for the parent when this runs as a child.
        std::printf("alert:%s\n", alert.toUtf8().constData());
        settings.flush();
    }
};

} // namespace

class LostSettingsTest : public SharedProjectsTest {
protected:
    // The owner (a) shares a project with settings unlike any default; the member (b) joins.
    TeamProject share(const QString &name)
    {
        const QUuid id = QUuid::createUuid();
        EXPECT_TRUE((await<ProjectSync::RemoteProject>([&](auto done) {
            a->sync.createProject({id, name, teamSettings(name)}, a->session(), {}, done);
        })).ok());
        auto invite = await<ProjectInvite>([&](auto done) { a->sync.openInvite(id, a->session(), {}, done); });
        EXPECT_TRUE(invite.ok());
        if (invite.ok()) {
            EXPECT_TRUE(op<QString>([&](auto done) { b->sync.join(invite->code, hb, done); }).ok());
        }
        return {id, name};
    }
    std::optional<ProjectSync::RemoteProject> onServer(const TeamProject &team)
    {
        auto listed = await<std::vector<ProjectSync::RemoteProject>>(
            [&](auto done) { a->sync.listProjects(a->session(), {}, done); });
        EXPECT_TRUE(listed.ok());
        for (const ProjectSync::RemoteProject &r : listed.ok() ? *listed : std::vector<ProjectSync::RemoteProject>{})
            if (r.id == team.id)
                return r;
        return std::nullopt;
    }
    // The member's computer as the last session left it: signed in (the cookie file), the team's
    // project in the book with a change never sent (its settings the member's defaults), a card
    // of it in the history.
    void lastSession(const QString &settingsFile, const QString &cookies, const QString &historyDir,
                     const TeamProject &team, const std::vector<DriveFolder> &drives = {})
    {
        SettingsStore settings(settingsFile);
        AuthStore auth(settings, cookies, [] { return qint64(0); });
        bool done = false, ok = false;
        auth.login(QStringLiteral("b@b.c"), QStringLiteral("password1"), [&](std::optional<AuthError> e) { ok = !e, done = true; });
        ASSERT_TRUE(waitFor([&] { return done; }) && ok);
        std::vector<ZelkProject> book = hb.projectBook();
        for (ZelkProject &p : book)
            if (p.id == team.id) {
                p.settings = {drives, QStringLiteral("roll"), false, ProjectSettings::Proxy{false, QStringLiteral("h2641080p")}};
                p.dirty = true;
            }
        ASSERT_TRUE(settings.setData(QStringLiteral("zelkProjects"), encodeProjectBook(book)));
        ASSERT_TRUE(settings.setString(ProjectSync::kAccountKey, auth.account()->id));
        ASSERT_TRUE(settings.flush());
        ASSERT_TRUE(HistoryStore(historyDir).saveChecked({historyRecord(team.name, 1'765'000'000)}).ok());
    }
    // The server's project as the owner left it, and the other member's view of it.
    void expectUnchanged(const TeamProject &team, const ProjectSync::RemoteProject &before)
    {
        const auto after = onServer(team);
        ASSERT_TRUE(after);
        EXPECT_EQ(after->settings, teamSettings(team.name));
        EXPECT_EQ(after->version, before.version);
        EXPECT_TRUE(logged().filter(QRegularExpression(QStringLiteral("^(POST|PATCH) "))).isEmpty());
    }
};

// A member's settings file gone (deleted, or gone with a copy an earlier start kept aside that
// holds a stale book) before a start signed in by its cookie alone: the team's project on the
// server keeps the owner's settings and version, and the member's book takes them.
TEST_F(LostSettingsTest, ASettingsFileGoneNeverResetsTheTeamsProject)
{
    struct Case {
        const char *name;
        bool staleCopyKept;
        std::vector<DriveFolder> staleDrives = {};
        QString notTaken = {};
    };
    // The settings the stale copy keeps differ from the team's: the alert names the ones with
    // a folder it held, the team's project taking none of them.
    const Case cases[] = {{"deleted", false},
                          {"deleted, a stale copy kept aside", true, {}, QStringLiteral("严格校验、备份文件夹结构、代理")},
                          {"deleted, a stale copy kept aside with an old drive folder", true,
                           {DriveFolder{QStringLiteral("UOLD"), QStringLiteral("OLDDRIVE"), QStringLiteral("old/TL")}},
                           QStringLiteral("备份盘文件夹 OLDDRIVE / old/TL、严格校验、备份文件夹结构、代理")}};
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const TeamProject team = share(QStringLiteral("Team %1").arg(++n));
        const auto before = onServer(team);
        ASSERT_TRUE(before);
        const QString tag = QStringLiteral("gone%1").arg(n);
        const QString file = dir.filePath(tag + QStringLiteral("/ZELK.json"));
        const QString cookies = dir.filePath(tag + QStringLiteral(".cookies")), history = dir.filePath(tag + QStringLiteral("-h"));
        lastSession(file, cookies, history, team, c.staleDrives);
        if (HasFatalFailure())
            return;
        if (c.staleCopyKept) {
            ASSERT_TRUE(QFile::copy(file, file + QStringLiteral(".unreadable-20260101T000000Z")));
        }
        ASSERT_TRUE(QFile::remove(file));
        logged();

        LostStart{file, cookies, history, c.notTaken}.run(team.name, teamSettings(team.name));
        if (HasFatalFailure())
            return;
        expectUnchanged(team, *before);
        // The other member's next run shows the owner's settings.
        runSync(b->sync, hb);
        const auto it = std::find_if(hb.projectBook().begin(), hb.projectBook().end(),
                                     [&](const ZelkProject &p) { return p.id == team.id; });
        ASSERT_NE(it, hb.projectBook().end());
        EXPECT_EQ(it->settings, teamSettings(team.name));
    }
}

// The member's settings file belongs to another user (0600): the member's ZELK can't read it.
// It is never written over: it is moved aside with its bytes, the alert says it can't be read
// (not that settings can't be saved), and the team's project is taken from the account. Run as
// an ordinary user, since root reads every file.
TEST_F(LostSettingsTest, AnUnreadableSettingsFileIsKeptAndNeverResetsTheTeamsProject)
{
    QString why;
    const auto user = OrdinaryUser::get(&why);
    if (!user)
        GTEST_SKIP() << why.toStdString();
    const TeamProject team = share(QStringLiteral("Team unreadable"));
    const auto before = onServer(team);
    ASSERT_TRUE(before);
    // The member's home, the member's own; the settings file in it is another user's.
    QTemporaryDir homeDir;
    ASSERT_TRUE(OrdinaryUser::open(homeDir.path()));
    const QString home = homeDir.filePath(QStringLiteral("home"));
    const QString file = home + QStringLiteral("/config/ZELK/ZELK.json");
    const QString cookies = home + QStringLiteral("/data/ZELK Offload/cookies");
    const QString history = home + QStringLiteral("/data/ZELK Offload/history");
    lastSession(file, cookies, history, team);
    if (HasFatalFailure())
        return;
    const QByteArray bytes = readFile(file);
    ASSERT_FALSE(bytes.isEmpty());
    ASSERT_EQ(runTool(QStringLiteral("chown"), {QStringLiteral("-R"), QStringLiteral("%1:%2").arg(user->uid).arg(user->gid), home}).exitCode, 0);
    ASSERT_EQ(::chown(QFile::encodeName(file).constData(), 0, 0), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0600), 0);
    logged();

    const ToolRun child = user->run(QCoreApplication::applicationFilePath(),
                                    {QStringLiteral("--gtest_filter=LostSettingsChild.UnreadableStart")}, {},
                                    {QStringLiteral("ZELK_SERVER=") + server.base().toString(),
                                     QStringLiteral("ZELK_LOST_START=") + QStringList{file, cookies, history, team.name}.join(u'\n')});
    const QString out = QString::fromUtf8(child.out);
    EXPECT_EQ(child.exitCode, 0) << out.toStdString() << child.err.constData();
    EXPECT_TRUE(out.contains(QStringLiteral("[  PASSED  ] 1 test"))) << out.toStdString();
    // Told it can't be read, and where it went.
    EXPECT_TRUE(out.contains(QStringLiteral("设置文件 %1 无法读取：").arg(file))) << out.toStdString();
    expectUnchanged(team, *before);

    // The other user's file is whole beside the new one, under a name that says so.
    const QStringList kept = QDir(QFileInfo(file).absolutePath()).entryList({QStringLiteral("ZELK.json.unreadable-*")}, QDir::Files);
    ASSERT_EQ(kept.size(), 1) << kept.join(u' ').toStdString();
    const QString aside = QFileInfo(file).absolutePath() + u'/' + kept[0];
    EXPECT_EQ(readFile(aside), bytes);
    EXPECT_TRUE(out.contains(QStringLiteral("它已原样移到 %1 保留").arg(aside))) << out.toStdString();
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(aside).constData(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(statModes({aside, file}), QStringList({QStringLiteral("600"), QStringLiteral("600")}));
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &st), 0);
    EXPECT_EQ(st.st_uid, user->uid);
}

// The member's start of the test above, as the ordinary user.
TEST(LostSettingsChild, UnreadableStart)
{
    const QStringList start = qEnvironmentVariable("ZELK_LOST_START").split(u'\n');
    if (start.size() != 4)
        GTEST_SKIP() << "started only as the child of AnUnreadableSettingsFileIsKeptAndNeverResetsTheTeamsProject";
    LostStart{start[0], start[1], start[2]}.run(start[3], teamSettings(start[3]));
}

namespace {


// A card of two small files no proxy is made of.
QString smallCard(const QString &folder, int seed)
{
    writeFile(folder + QStringLiteral("/PRIVATE/M4ROOT/A.BIN"), randomBytes(4096, quint64(seed)));
    writeFile(folder + QStringLiteral("/PRIVATE/M4ROOT/B.BIN"), randomBytes(2048, quint64(seed) + 100));
    return folder;
}

QString madeFolder(const QString &path)
{
    QDir().mkpath(path);
    return path;
}

} // namespace

// The owner's shared project keeps strict checks, the project-and-date structure and proxies;
// the member's own settings are the defaults (none of these). Whichever way the member's copy
// into the project starts, it is made with the team's settings and leaves the team's project on
// the server as it was: same settings, same version. The copy action copies into the folder it
// names alone, never into the set-up's earlier destinations or a folder an earlier run named.
TEST_F(SharedProjectsTest, AMembersCopyIsMadeWithTheTeamsSettingsWhicheverWayItStarts)
{
    enum class Way { picker, handInOnItsPage, handInWithTheProjectCurrent, copyAction, automaticStart };
    struct Case {
        const char *name;
        Way way;
    };
    const Case cases[] = {
        {"the picker", Way::picker},
        {"a card handed in on the project's page", Way::handInOnItsPage},
        {"a card handed in at home, the project current", Way::handInWithTheProjectCurrent},
        {"the copy action", Way::copyAction},
        {"the automatic start of an inserted card", Way::automaticStart},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QStringLiteral("Way %1").arg(++n), tag = QStringLiteral("way%1").arg(n);
        const QUuid id = QUuid::createUuid();
        // The automatic start waits for every drive folder of the project: that project keeps none.
        ProjectSettings team = teamSettings(name);
        if (c.way == Way::automaticStart)
            team.drives.clear();
        ASSERT_TRUE((await<ProjectSync::RemoteProject>([&](auto done) {
            a->sync.createProject({id, name, team}, a->session(), {}, done);
        })).ok());
        auto invite = await<ProjectInvite>([&](auto done) { a->sync.openInvite(id, a->session(), {}, done); });
        ASSERT_TRUE(invite.ok());
        ASSERT_TRUE(op<QString>([&](auto done) { b->sync.join(invite->code, hb, done); }).ok());
        const auto onServer = [&]() -> std::optional<ProjectSync::RemoteProject> {
            auto listed = await<std::vector<ProjectSync::RemoteProject>>(
                [&](auto done) { a->sync.listProjects(a->session(), {}, done); });
            for (const ProjectSync::RemoteProject &r : listed.ok() ? *listed : std::vector<ProjectSync::RemoteProject>{})
                if (r.id == id)
                    return r;
            return std::nullopt;
        };
        const auto before = onServer();
        ASSERT_TRUE(before);

        // The member's computer: its own settings at their defaults, signed in, the team's
        // project in its book as the last sync left it, and an earlier copy's folder still
        // listed as the set-up's destination.
        Client member(dir, tag);
        ASSERT_TRUE(member.login(QStringLiteral("b@b.c")));
        std::vector<ZelkProject> book;
        for (const ZelkProject &p : hb.projectBook())
            if (p.id == id)
                book.push_back(p);
        ASSERT_EQ(book.size(), 1u);
        const QString earlier = madeFolder(dir.filePath(tag + QStringLiteral("-earlier")));
        ASSERT_TRUE(member.settings.setData(QStringLiteral("zelkProjects"), encodeProjectBook(book)));
        ASSERT_TRUE(member.settings.setString(ProjectSync::kAccountKey, member.auth.account()->id));
        ASSERT_TRUE(member.settings.setStringList(QStringLiteral("destinations"), {earlier}));
        if (c.way == Way::handInWithTheProjectCurrent) {
            ASSERT_TRUE(member.settings.setString(QStringLiteral("projectName"), name));
        }
        const QString target = madeFolder(dir.filePath(tag + QStringLiteral("-target")));
        if (c.way == Way::automaticStart) {
            // The member's last copy into the project, remembered with the member's own choices.
            const auto own = RememberedCopy::make({QUrl::fromLocalFile(target)}, CopyPreferences{});
            ASSERT_TRUE(own);
            ASSERT_TRUE(member.settings.setData(QStringLiteral("projectLastCopy"),
                                                encodeRememberedCopies(std::map<QString, RememberedCopy>{{name, *own}})));
            ASSERT_TRUE(HistoryStore(dir.filePath(tag + QStringLiteral("-history"))).saveChecked({historyRecord(name, 1'765'000'000)}).ok());
        }

        // One start of the member's ZELK; the copy action's with the card given by --source.
        const auto copyOnce = [&](const QString &cardName, const QString &target) -> std::optional<CardRecord> {
            const QString card = smallCard(dir.filePath(tag + QStringLiteral("-cards/") + cardName), n * 10 + int(cardName.back().digitValue()));
            const QUrl cardUrl = QUrl::fromLocalFile(card), targetUrl = QUrl::fromLocalFile(target);
            auto volumes = std::make_shared<PluggedVolumes>(c.way != Way::automaticStart);
            const int countdown = c.way == Way::automaticStart ? 300 : AutoStart::kDelayMs;
            AppModel m(&member.auth, std::make_shared<HistoryStore>(dir.filePath(tag + QStringLiteral("-history"))), &member.settings,
                       nullptr, AppServices{volumes, new MountMonitor, std::nullopt, [countdown] { return countdown; }});
            m.settings()->setSyncOffloads(false);   // the runs come when the test makes them
            QStringList arguments{QStringLiteral("zelk")};
            std::optional<QString> action;
            if (c.way == Way::copyAction) {
                arguments << QStringLiteral("--source") << card;
                action = QStringLiteral("copy:%1:%2").arg(name, target);
            }
            m.start(arguments, action);
            EXPECT_TRUE(waitFor([&] { return m.isStarted(); }));
            EXPECT_TRUE(m.projects()->project(name));
            const auto setupHasCard = [&] {
                return m.screenName() == QStringLiteral("setup") && m.sources()->items().size() == 1
                    && m.sources()->items()[0].url == cardUrl;
            };
            switch (c.way) {
            case Way::picker:
                m.projects()->openProjectPicker({cardUrl}, false);
                m.projects()->chooseProject(name, {cardUrl});
                break;
            case Way::handInOnItsPage:
                m.setScreen(Screen::project(name));
                m.handInSources({cardUrl});
                break;
            case Way::handInWithTheProjectCurrent:
                m.handInSources({cardUrl});
                break;
            case Way::automaticStart:
                m.settings()->setAutoStart(true);
                m.setAutoStartVisible(true);
                volumes->plugged.push_back({card, cardName, 64'000'000'000, 1'000'000, true, false, true});
                m.sources()->refreshVolumes(true);
                EXPECT_TRUE(waitFor([&] { return m.sources()->autoStart()->countdown().has_value(); }));
                break;
            case Way::copyAction:
                break;
            }
            if (c.way != Way::copyAction && c.way != Way::automaticStart) {
                EXPECT_TRUE(waitFor(setupHasCard)) << m.screenName().toStdString();
                m.sources()->setDestinations({targetUrl});
                EXPECT_TRUE(waitFor([&] { return !m.runs()->startBlocker(QDateTime::currentDateTime()); }));
                m.runs()->start();
            }
            EXPECT_TRUE(waitFor([&] { return m.runs()->run() && m.runs()->run()->finished && !m.cardHistory()->savePending(); }, 30000))
                << m.alert().toStdString();
            if (!m.runs()->run() || m.cardHistory()->records().empty())
                return std::nullopt;
            const CardRecord record = m.cardHistory()->records().back();
            // The member's book still holds the team's settings, nothing waiting to go up but what
            // the server already has.
            runSync(*m.projectSync(), m.syncHost());
            const auto mine = m.projects()->project(name);
            EXPECT_TRUE(mine && mine->settings == team && !mine->dirty);
            return record;
        };

        const auto record = copyOnce(QStringLiteral("A001"), target);
        ASSERT_TRUE(record);
        EXPECT_TRUE(record->success()) << record->destinations.join(u' ').toStdString();
        EXPECT_TRUE(record->strictVerify);
        ASSERT_EQ(record->destinations.size(), 1) << record->destinations.join(u' ').toStdString();
        // project-and-date: the project's folder, then the day, then the card.
        const QStringList levels = QDir(target).relativeFilePath(record->destinations[0]).split(u'/');
        EXPECT_EQ(levels.size(), 3) << record->destinations[0].toStdString();
        EXPECT_EQ(levels.front(), name);
        EXPECT_EQ(levels.back(), QStringLiteral("A001"));
        EXPECT_TRUE(QDir(earlier).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));

        const auto after = onServer();
        ASSERT_TRUE(after);
        EXPECT_EQ(after->settings, team);
        EXPECT_EQ(after->version, before->version);

        if (c.way == Way::copyAction) {
            // A second start names another folder: the new card goes there alone, not where the
            // first run went.
            const QString second = madeFolder(dir.filePath(tag + QStringLiteral("-second")));
            const auto next = copyOnce(QStringLiteral("A002"), second);
            ASSERT_TRUE(next);
            EXPECT_TRUE(next->success());
            ASSERT_EQ(next->destinations.size(), 1) << next->destinations.join(u' ').toStdString();
            EXPECT_TRUE(next->destinations[0].startsWith(second + u'/')) << next->destinations[0].toStdString();
            EXPECT_FALSE(QFileInfo::exists(record->destinations[0] + QStringLiteral("/../A002")));
            const auto last = onServer();
            ASSERT_TRUE(last);
            EXPECT_EQ(last->settings, team);
            EXPECT_EQ(last->version, before->version);
        }
    }
}

namespace {

// The visible items of a page by object name, in tree order.
QList<QQuickItem *> shownItems(QmlHarness &h, const QString &name)
{
    QList<QQuickItem *> out;
    std::function<void(QQuickItem *)> walk = [&](QQuickItem *i) {
        if (!i->isVisible())
            return;
        if (i->objectName() == name)
            out << i;
        for (QQuickItem *c : i->childItems())
            walk(c);
    };
    walk(h.window()->contentItem());
    return out;
}

QStringList shownTexts(QmlHarness &h, const QString &name)
{
    QStringList out;
    for (QQuickItem *i : shownItems(h, name))
        out << i->property("text").toString();
    return out;
}

// What a row that did not pass opens to, in the order it lists them.
QStringList reasonTexts(QmlHarness &h)
{
    QStringList out;
    for (const char *name : {"failedFilePath", "failedFileError", "reasonWhere", "reasonWhy"})
        out << QString::fromLatin1(name) + u'=' + shownTexts(h, QString::fromLatin1(name)).join(u'|');
    return out;
}

} // namespace

// A's card failed on a drive that filled up mid-copy and was resumed into the same folders, beside
// a card that passed, one that failed for good, and one an older app summarised without saying
// which card or folders. B, A's teammate, counts the project exactly as A does: the resumed card
// once, by its newest verdict; and B's row of the failed run opens to the reasons A's does.
TEST_F(SharedProjectsTest, ATeammateCountsAResumedCardOnceAndReadsTheFailedRunsReasons)
{
    ASSERT_NO_FATAL_FAILURE(shareMyFilm(true));
    AppModel &ma = *appA, &mb = *appB;

    const QDateTime t0 = QDateTime::fromSecsSinceEpoch(1'765'000'000, Qt::UTC);
    // A run of a card to Shuttle and RAID: `failed` of its files failed for lack of room on
    // Shuttle, which then got no manifest.
    auto run = [&](const char *name, int files, int failed, int minutesIn, quint8 layout) {
        CardRecord card;
        card.id = QUuid::createUuid(), card.cardName = QString::fromLatin1(name), card.projectName = QStringLiteral("My Film");
        card.start = t0.addSecs(60 * minutesIn), card.end = card.start.addSecs(40);
        card.destinations = {QStringLiteral("/media/dit/Shuttle/My Film/") + card.cardName,
                             QStringLiteral("/media/dit/RAID/My Film/") + card.cardName};
        card.mhlFiles << card.destinations[1] + QStringLiteral("/x.mhl");
        if (failed == 0)
            card.mhlFiles << card.destinations[0] + QStringLiteral("/x.mhl");
        card.hostName = QStringLiteral("cart");
        for (int i = 0; i < files; ++i) {
            FileRecord f;
            f.relPath = QStringLiteral("CLIP/C%1.MOV").arg(i, 3, 10, QChar(u'0')), f.size = 1000;
            f.hash = QStringLiteral("0123456789abcdef");
            f.status = i >= files - failed ? FileStatus::failed : FileStatus::verified;
            if (f.status == FileStatus::failed)
                f.error = QStringLiteral("Shuttle：磁盘已满 (No space left on device)");
            card.files.push_back(f);
        }
        card.totalBytes = qint64(files) * 1000;
        card.fingerprint = CardFingerprint{QUuid(0x1234, 0, 0, 0, 0, 0, 0, 0, 0, 0, layout), files, card.totalBytes,
                                           QStringLiteral("00000000000000%1").arg(layout, 2, 16, QChar(u'0'))};
        return card;
    };
    const CardRecord failedRun = run("A001", 13, 8, 0, 1), resumed = run("A001", 13, 0, 10, 1);
    const CardRecord passed = run("A002", 5, 0, 20, 2), failedForGood = run("A003", 4, 1, 30, 3);
    // An older app's summary of A's, already on the server: no card, no folders, no reasons.
    CloudOffload older = CloudOffload::make(run("A004", 2, 0, 40, 4), {}, QStringLiteral("Cart"));
    older.projectId = myFilm;
    QJsonObject olderJson = toJson(older);
    for (const char *key : {"fingerprint", "folders", "reasons"})
        olderJson.remove(QString::fromLatin1(key));
    ASSERT_TRUE(server.control("POST", QStringLiteral("seed"),
                               {{"offloads", QJsonArray{QJsonObject{{"user", "a@b.c"}, {"records", QJsonArray{olderJson}}}}}})
                    .isObject());
    ASSERT_NO_FATAL_FAILURE(sendSummaries(ma, {failedRun, resumed, passed, failedForGood}));
    // A lists its own summary of the older app's copy; B lists all five of A's.
    ASSERT_TRUE(waitFor([&] {
        const auto &own = ma.projects()->cloudRecords();
        return std::any_of(own.begin(), own.end(), [&](const CloudOffload &s) { return s.id == older.id; });
    }, 30000));
    ASSERT_TRUE(waitFor([&] {
        runSync(*mb.projectSync(), mb.syncHost());
        return membersCopies(mb).size() == 5;
    }, 30000));

    // The summary says which card and folders, and why the failed run did not pass.
    const std::vector<CloudOffload> &theirs = mb.syncHost().memberOffloads().at(myFilm);
    const auto failedSummary = std::find_if(theirs.begin(), theirs.end(), [&](const CloudOffload &s) { return s.id == failedRun.id; });
    ASSERT_NE(failedSummary, theirs.end());
    EXPECT_EQ(failedSummary->fingerprint, failedRun.fingerprint);
    EXPECT_EQ(failedSummary->folders, (QList<CloudOffload::BackupFolder>{{"Shuttle", "My Film/A001"}, {"RAID", "My Film/A001"}}));
    EXPECT_EQ(failedSummary->failedCount, 8);

    const QVariantMap mine = ma.projects()->summary(QStringLiteral("My Film")).toMap();
    const QVariantMap seen = mb.projects()->summary(QStringLiteral("My Film")).toMap();
    EXPECT_EQ(HomeRules::cardCount(mine), 4);   // A001 once, A002, A003, A004
    EXPECT_EQ(mine.value("failedCount").toLongLong(), 1);
    EXPECT_EQ(mine.value("fileCount").toLongLong(), 13 + 5 + 4 + 2);
    for (const char *key : {"totalBytes", "fileCount", "failedCount"})
        EXPECT_EQ(seen.value(key).toLongLong(), mine.value(key).toLongLong()) << key;
    EXPECT_EQ(HomeRules::cardCount(seen), HomeRules::cardCount(mine));

    // The tiles and the pages read the same figures; the failed run's rows open to the same reasons.
    std::map<AppModel *, std::pair<QStringList, QStringList>> shown;
    for (AppModel *m : {&ma, &mb}) {
        SCOPED_TRACE(m == &ma ? "owner" : "teammate");
        {
            QmlHarness tile(m);
            ASSERT_NE(tile.loadComponent(QStringLiteral("projects/ProjectTile.qml"), {{"project", m == &ma ? mine : seen}}), nullptr);
            shown[m].first = shownTexts(tile, QStringLiteral("tileFactValue"));
        }
        m->setScreen(Screen::project(QStringLiteral("My Film")));
        QmlHarness page(m);
        ASSERT_NE(page.loadComponent(QStringLiteral("projects/ProjectView.qml"), {{"name", "My Film"}}), nullptr);
        const QString rowName = m == &ma ? QStringLiteral("cardResultRow") : QStringLiteral("cloudCardRow");
        ASSERT_SOON(shownItems(page, rowName).size() >= 4);
        shown[m].first << shownTexts(page, QStringLiteral("factValue"));
        // The failed run is the oldest: the first row of the page.
        const QString button = m == &ma ? QStringLiteral("failedFilesButton") : QStringLiteral("cloudReasonsButton");
        QQuickItem *open = page.item(shownItems(page, rowName)[0], button);
        ASSERT_NE(open, nullptr);
        EXPECT_EQ(open->property("text").toString(), QStringLiteral("8 个失败 ▾"));
        page.click(open);
        ASSERT_SOON(shownItems(page, QStringLiteral("failedFilePath")).size() == 8);
        shown[m].second = reasonTexts(page);
        EXPECT_TRUE(settle(page.window(), 600));
        page.saveScreen(m == &ma ? QStringLiteral("project-resumed-owner") : QStringLiteral("project-resumed-teammate"));
    }
    EXPECT_EQ(shown[&mb].first, shown[&ma].first);
    EXPECT_EQ(shown[&mb].second, shown[&ma].second);
    EXPECT_TRUE(shown[&ma].second.join(u'\n').contains(QStringLiteral("CLIP/C012.MOV")));
    EXPECT_TRUE(shown[&ma].second.join(u'\n').contains(QStringLiteral("/media/dit/Shuttle/My Film/A001")));
}

// A's cards on drives mounted under a folder of the test's own, copied with the project-and-date
// structure: one not read back from BK3, one whose ASC MHL card lost four files to BK3 being
// full, one whose manifest RAID refused and not read back from BK3. Each card has one list of
// reasons: A's rows, B's rows, the result note and the report read it, and every side names
// the disk BK3 as the run recorded it, never by a folder of the structure.
TEST_F(SharedProjectsTest, EachSideNamesTheDiskByItsDriveAndReadsOneListOfReasons)
{
    ASSERT_NO_FATAL_FAILURE(shareMyFilm(true));
    AppModel &ma = *appA, &mb = *appB;

    const QString raid = dir.filePath(QStringLiteral("drives/raid")), bk3 = dir.filePath(QStringLiteral("drives/fuse-7"));
    const QDateTime t0 = QDateTime::fromSecsSinceEpoch(1'765'000'000, Qt::UTC);
    auto card = [&](const char *name, int minutesIn) {
        CardRecord c;
        c.id = QUuid::createUuid(), c.cardName = QString::fromLatin1(name), c.projectName = QStringLiteral("My Film");
        c.start = t0.addSecs(60 * minutesIn), c.end = c.start.addSecs(40);
        for (const QString &drive : {raid, bk3})
            c.destinations << drive + QStringLiteral("/My Film/2026-12-17/") + c.cardName;
        c.destinationDisks = QStringList{QStringLiteral("RAID"), QStringLiteral("BK3")};
        c.hostName = QStringLiteral("cart");
        for (int i = 0; i < 6; ++i) {
            FileRecord f;
            f.relPath = QStringLiteral("CLIP/C%1.MOV").arg(i), f.size = 1000, f.hash = QStringLiteral("0123456789abcdef");
            f.status = FileStatus::verified;
            c.files.push_back(f);
        }
        c.totalBytes = 6000;
        return c;
    };
    const auto unreadOnBk3 = [&](CardRecord &c) {
        c.unreadDestinations = QStringList{c.destinations[1]};
        c.notReadBack = QStringList{c.destinations[1] + QStringLiteral("：") + notReadBackText(QStringLiteral("/dev/sdb1"))};
    };
    CardRecord unread = card("B001", 0);
    for (const QString &d : unread.destinations)
        unread.mhlFiles << d + QStringLiteral("/x.mhl");
    unreadOnBk3(unread);
    CardRecord full = card("A001", 10);
    full.manifestFormat = ManifestFormat::ascMHL;   // no manifest on any drive: a file failed
    for (int i = 2; i < 6; ++i)
        full.files[size_t(i)].status = FileStatus::failed,
        full.files[size_t(i)].error = full.destinations[1] + QStringLiteral("/CLIP/C%1.MOV：写入失败（").arg(i) + systemErrorText(ENOSPC) + u'）';
    CardRecord refused = card("C001", 20);
    refused.mhlFiles = {refused.destinations[1] + QStringLiteral("/x.mhl")};
    refused.manifestErrors = QStringList{refused.destinations[0] + QStringLiteral("：没有权限写入这个文件夹")};
    unreadOnBk3(refused);

    struct Case {
        const CardRecord *card;
        QString note;      // the result screen's and the notification's, after the card's name
        QString verdict;   // the report's card page
        QStringList kinds; // the rows' reasons, in order
    };
    const QString fullNote = QStringLiteral("4 个文件未通过校验；目的地磁盘已满，请检查硬盘剩余空间");
    const QString refusedWhy = QStringLiteral("哈希清单 (MHL) 没能写入所有目的地：") + refused.manifestErrors->at(0);
    const Case cases[] = {
        {&unread, QStringLiteral("未回读：BK3"), QStringLiteral("已写入并比对，但没能从盘上回读：BK3"), {"notReadBack"}},
        {&full, fullNote, fullNote, {"failedFile", "failedFile", "failedFile", "failedFile", "driveFull"}},
        {&refused, refusedWhy + QStringLiteral("；未回读：BK3"), refusedWhy + QStringLiteral("；已写入并比对，但没能从盘上回读：BK3"),
         {"noManifest", "notReadBack"}},
    };

    ASSERT_NO_FATAL_FAILURE(sendSummaries(ma, {unread, full, refused}));
    ASSERT_TRUE(waitFor([&] {
        runSync(*mb.projectSync(), mb.syncHost());
        return membersCopies(mb).size() == 3;
    }, 30000));
    std::map<QUuid, CloudOffload> theirs;
    for (const CloudOffload &s : membersCopies(mb))
        theirs[s.id] = s;

    const auto squeezed = [](QString text) { return text.remove(QRegularExpression(QStringLiteral("\\s+"))); };
    for (const Case &c : cases) {
        const CardRecord &r = *c.card;
        SCOPED_TRACE(r.cardName.toStdString());
        // The owner's result note and notification line, and the owner's row.
        EXPECT_EQ(ResultText::cardError(r), r.cardName + QStringLiteral("：") + c.note + QStringLiteral("。"));
        const QVariantMap row = recordValue(r);
        QStringList kinds;
        for (const QVariant &reason : row.value(QStringLiteral("reasons")).toList())
            kinds << reason.toMap().value(QStringLiteral("kind")).toString();
        EXPECT_EQ(kinds, c.kinds);
        const bool notReadBack = c.kinds.contains(QStringLiteral("notReadBack"));
        EXPECT_EQ(row.value(QStringLiteral("unreadDisks")).toStringList(), notReadBack ? QStringList{"BK3"} : QStringList());

        // The teammate's row, from the summary the server gave B.
        ASSERT_EQ(theirs.count(r.id), 1u);
        const CloudOffload &s = theirs.at(r.id);
        EXPECT_EQ(s.notReadBack.value_or(QStringList()), notReadBack ? QStringList{"BK3"} : QStringList());
        QStringList teamKinds;
        for (const CloudOffload::Reason &reason : s.reasons.value_or(QList<CloudOffload::Reason>()))
            teamKinds << reason.kind;
        EXPECT_EQ(teamKinds, c.kinds);

        // The report's page of the card, as pdftotext reads it.
        QTemporaryDir out;
        const QString pdf = out.filePath(QStringLiteral("report.pdf"));
        ASSERT_TRUE(ReportGenerator(QStringLiteral("My Film"), {r}).write(pdf).ok());
        const QString report = squeezed(toolOutput(QStringLiteral("pdftotext"), {QStringLiteral("-enc"), QStringLiteral("UTF-8"), pdf, QStringLiteral("-")}));
        EXPECT_TRUE(report.contains(squeezed(QStringLiteral("✕ ") + c.verdict))) << report.toStdString();
    }

    // The cover of the three names every kind of reason they have, not only the worst.
    QTemporaryDir out;
    const QString pdf = out.filePath(QStringLiteral("report.pdf"));
    ASSERT_TRUE(ReportGenerator(QStringLiteral("My Film"), {unread, full, refused}).write(pdf).ok());
    const QString cover = squeezed(toolOutput(QStringLiteral("pdftotext"), {QStringLiteral("-l"), QStringLiteral("1"), QStringLiteral("-enc"),
                                                                          QStringLiteral("UTF-8"), pdf, QStringLiteral("-")}));
    for (const QString &said : {QStringLiteral("有4个文件未通过校验"), QStringLiteral("有素材卡的哈希清单(MHL)没能写入所有目的地"),
                                QStringLiteral("有素材卡已写入并比对，但没能从盘上回读")})
        EXPECT_TRUE(cover.contains(said)) << said.toStdString() << "\n" << cover.toStdString();
}
