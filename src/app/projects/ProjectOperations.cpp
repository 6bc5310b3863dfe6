// The user's operations on shared projects: invite, withdraw, remove a member, leave, look at
// a code and join by it. Each but the look runs under the synchroniser's lock for the
// confirmed account; local changes follow only what the server accepted.
#include "ProjectSync.h"

#include "account/SyncHost.h"
#include "projects/SyncReply.h"

#include <QNetworkReply>
#include <QPointer>
#include <QTimer>
#include <QVariantMap>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

const QString kNotHere = u"本机找不到这个项目"_s;

// Works on a copy and hands it back only when it differs, so a change that alters nothing, or an
// id the book does not have, never reaches the host.
void changeProject(SyncHost &host, const QUuid &id, const std::function<void(ZelkProject &)> &change)
{
    std::vector<ZelkProject> book = host.projectBook();
    for (ZelkProject &p : book)
        if (p.id == id)
            change(p);
    if (book != host.projectBook())
        host.setProjectBook(std::move(book));
}

// The book's first project of that name, the one a name stands for, is this one.
bool firstOfItsName(const std::vector<ZelkProject> &book, const ZelkProject &project)
{
    const QString key = projectNameKey(project.name);
    if (key.isEmpty())
        return false;
    for (const ZelkProject &p : book)
        if (projectNameKey(p.name) == key)
            return p.id == project.id;
    return false;
}

void dropMemberOffloads(SyncHost &host, const QUuid &id)
{
    auto offloads = host.memberOffloads();
    if (offloads.erase(id))
        host.setMemberOffloads(std::move(offloads));
}

const QString kNoConnection = u"连不上服务器。检查一下网络，再试一次。"_s;
const QString kUnreadable = u"看不懂服务器的回答。再试一次，还不行就更新 ZELK。"_s;

// What went wrong on the way, in the user's words; none where Qt's code says nothing useful.
QString connectionDetail(int code)
{
    switch (QNetworkReply::NetworkError(code)) {
    case QNetworkReply::ConnectionRefusedError:
        return u"服务器拒绝了连接"_s;
    case QNetworkReply::RemoteHostClosedError:
        return u"服务器断开了连接"_s;
    case QNetworkReply::HostNotFoundError:
        return u"找不到服务器"_s;
    case QNetworkReply::TimeoutError:
    // Qt ends a request that ran into its transfer timeout with this code, so it reads as no
    // answer in time.
    case QNetworkReply::OperationCanceledError:
        return u"服务器太久没有回答"_s;
    case QNetworkReply::SslHandshakeFailedError:
    case QNetworkReply::InsecureRedirectError:
        return u"安全连接没有建立起来"_s;
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::BackgroundRequestNotAllowedError:
        return u"网络暂时不可用"_s;
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::ProxyAuthenticationRequiredError:
        return u"代理服务器连不上"_s;
    case QNetworkReply::ProtocolInvalidOperationError:
        return u"服务器地址不对"_s;
    default:
        return {};
    }
}

// Without a version the project is not shared. One the user owns counts from two members on: the
// owner plus one is shared, the owner alone is not. A joined one counts whatever its member list
// holds.
bool sharedOnServer(const ZelkProject &p)
{
    return p.version && (p.members.size() >= 2 || p.role == u"member"_s);
}

} // namespace

// The views show this text as it is: the server's own words or ours, never Qt's network
// strings nor a decoder's notes, which are English and mean nothing to the user.
QString ProjectSync::message(const Error &error)
{
    return std::visit(
        [](const auto &e) -> QString {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, AuthError> || std::is_same_v<E, Conflict>) {
                return e.message;
            } else if constexpr (std::is_same_v<E, TransportError>) {
                const QString detail = connectionDetail(e.code);
                // Code 1 (connection refused) gives the general sentence with the reason in
                // full-width brackets; code 99 (unknown network error) has no detail and gives the
                // sentence alone.
                return detail.isEmpty() ? kNoConnection : kNoConnection + u"（"_s + detail + u"）"_s;
            } else if constexpr (std::is_same_v<E, DecodingError>) {
                return kUnreadable;
            } else if constexpr (std::is_same_v<E, BadServerResponse>) {
                return u"服务器返回 "_s + QString::number(e.status);
            } else {
                // The remaining kinds, Cancelled among them, have nothing to tell the user; the
                // empty text leaves JoinPane without an error to show.
                return QString();
            }
        },
        error);
}

// The frame in which share(), stopInvite(), removeMember(), leave() and join() run: take the
// session, wait for the lock, check the account, then call body. Each path through body must
// answer exactly once, since that answer gives the lock back and is what the caller hears.
template <class T>
void ProjectSync::withAccount(SyncHost &host, std::function<void(const Session &, Done<T>)> body, Done<T> done)
{
    prepareAccount(host);
    auto taken = session();
    if (!taken) {
        QTimer::singleShot(0, this, [done, e = taken.error()] { done(Error(e)); });
        return;
    }
    const Session s = *taken;
    serial([this, s, body = std::move(body), done = std::move(done)](Guard guard) {
        // The lock goes with the first answer, before the caller hears it.
        auto held = std::make_shared<Guard>(std::move(guard));
        // All copies of answer share the one guard. Releasing it before done runs lets done start
        // another operation without waiting on the lock of this one.
        Done<T> answer = [held, done](Result<T, Error> result) {
            held->reset();
            done(std::move(result));
        };
        // The session was taken before the lock was granted and may have changed since, so it is
        // checked again before body sends anything.
        if (auto changed = check(s))
            return answer(*changed);
        body(s, answer);
    });
}

// The invite is opened on the server's project, so one without a version is uploaded first. Both
// ways end in the same step, which stores the new invite in the book once the server has given it.
void ProjectSync::share(const QUuid &id, SyncHost &host, Done<bool> done)
{
    SyncHost::Pointer weak = &host;
    withAccount<bool>(host, [this, weak, id](const Session &s, Done<bool> done) {
        if (!weak)
            return done(Error(Cancelled{}));
        auto local = localProject(id, *weak);
        if (!local)
            return done(Error(local.error()));
        auto invite = [this, weak, s, done](const QUuid &id) {
            openInvite(id, s, {}, [weak, id, done](Result<ProjectInvite, Error> reply) {
                if (!reply)
                    return done(reply.error());
                if (weak)
                    changeProject(*weak, id, [&](ZelkProject &p) { p.invite = *reply; });
                done(true);
            });
        };
        if (local->version)
            return invite(id);
        // Never on the server yet: stored there first, under the id the server keeps.
        upload(id, *weak, s, [invite, done](Result<QUuid, Error> stored) {
            if (!stored)
                return done(stored.error());
            // The id from the reply, not the one asked for: upload() gives the project a new id
            // when the server refuses the old one as taken.
            invite(*stored);
        });
    }, std::move(done));
}

void ProjectSync::stopInvite(const QUuid &id, SyncHost &host, Done<bool> done)
{
    SyncHost::Pointer weak = &host;
    withAccount<bool>(host, [this, weak, id](const Session &s, Done<bool> done) {
        closeInvite(id, s, {}, [this, weak, id, s, done](Result<OK, Error> reply) {
            if (!reply)
                return done(reply.error());
            if (!weak)
                return done(true);
            changeProject(*weak, id, [](ZelkProject &p) { p.invite.reset(); });
            // The server has already closed the invite, so a failed refresh does not turn the
            // answer into an error; removeMember() and leave() treat theirs the same way.
            refreshProjects(*weak, s, [done](Result<bool, Error>) { done(true); });
        });
    }, std::move(done));
}

void ProjectSync::removeMember(const QString &userID, const QUuid &id, SyncHost &host, Done<bool> done)
{
    SyncHost::Pointer weak = &host;
    withAccount<bool>(host, [this, weak, userID, id](const Session &s, Done<bool> done) {
        removeMember(id, userID, s, {}, [this, weak, userID, id, s, done](Result<OK, Error> reply) {
            if (!reply)
                return done(reply.error());
            if (!weak)
                return done(true);
            changeProject(*weak, id, [&](ZelkProject &p) {
                std::erase_if(p.members, [&](const ProjectMember &m) { return m.id == userID; });
            });
            // Going from two members to one leaves the user's own project unshared, and the
            // members' summaries kept for it go too, without waiting for the refresh.
            if (auto p = localProject(id, *weak); p && !sharedOnServer(*p))
                dropMemberOffloads(*weak, id);
            refreshProjects(*weak, s, [this, weak, id, s, done](Result<bool, Error>) {
                if (!weak || !weak->syncOffloads())
                    return done(true);
                // Looked up afresh, since the refresh may have changed or unshared the project;
                // only one still shared has its members' summaries fetched.
                auto p = localProject(id, *weak);
                if (!p || !sharedOnServer(*p))
                    return done(true);
                fetchOffloads(id, *weak, s, {}, [done](Result<bool, Error>) { done(true); });
            });
        });
    }, std::move(done));
}

void ProjectSync::leave(const QUuid &id, SyncHost &host, Done<bool> done)
{
    SyncHost::Pointer weak = &host;
    withAccount<bool>(host, [this, weak, id](const Session &s, Done<bool> done) {
        leaveProject(id, s, {}, [this, weak, id, s, done](Result<OK, Error> reply) {
            if (!reply)
                return done(reply.error());
            if (!weak)
                return done(true);
            // The entry stays in the book and loses only its cloud fields. This comes before the
            // refresh, so it holds even if that fails.
            changeProject(*weak, id, [](ZelkProject &p) { p.clearCloudFields(); });
            dropMemberOffloads(*weak, id);
            refreshProjects(*weak, s, [done](Result<bool, Error>) { done(true); });
        });
    }, std::move(done));
}

// Changes nothing in the book and so takes neither host nor lock. It needs only a session, and
// without one it answers on a later turn, as withAccount() does.
void ProjectSync::preview(const QString &code, Done<JoinPreview> done)
{
    auto taken = session();
    if (!taken) {
        QTimer::singleShot(0, this, [done, e = taken.error()] { done(Error(e)); });
        return;
    }
    previewInvite(code, *taken, {}, std::move(done));
}

void ProjectSync::join(const QString &code, SyncHost &host, Done<QString> done)
{
    SyncHost::Pointer weak = &host;
    withAccount<QString>(host, [this, weak, code](const Session &s, Done<QString> done) {
        joinProject(code, s, {}, [this, weak, s, done](Result<RemoteProject, Error> reply) {
            if (!reply)
                return done(reply.error());
            if (!weak)
                return done(Error(Cancelled{}));
            const RemoteProject remote = *reply;
            // The user's own project of that name: not this one, not joined, not shared.
            std::optional<QUuid> own;
            // Searched before reconcile() below, which may turn an unlinked project of this name
            // into the joined one and give it the joined id; afterwards the two could not be told
            // apart.
            const QString key = projectNameKey(remote.name);
            for (const ZelkProject &p : weak->projectBook())
                if (p.id != remote.id && projectNameKey(p.name) == key && p.role != u"member"_s && p.members.size() < 2) {
                    own = p.id;
                    break;
                }
            const ZelkProject joined = reconcile(remote, *weak);

            // However it ends from here: the summaries of the project's cards go again, now
            // with its link, and a run follows.
            auto closing = [this, weak, s, joined, done](Result<QString, Error> result) {
                // check() gives an error when the session no longer holds; then nothing is sent
                // again or scheduled under it.
                if (weak && !check(s)) {
                    // Summaries are sent again by name, so only when that name stands for the
                    // joined project and not for an earlier entry of the book.
                    if (firstOfItsName(weak->projectBook(), joined))
                        weak->resyncProjectOffloads(joined.name);
                    schedule(*weak);
                }
                done(std::move(result));
            };
            auto finish = [this, weak, s, joined, closing] {
                if (!weak)
                    return closing(Error(Cancelled{}));
                // The fetch's own failure is ignored, since the project is joined and in the book
                // either way; only a changed account, a lost host or a missing entry makes this an
                // error.
                fetchOffloads(joined.id, *weak, s, {}, [this, weak, s, joined, closing](Result<bool, Error>) {
                    if (auto changed = check(s))
                        return closing(*changed);
                    if (!weak)
                        return closing(Error(Cancelled{}));
                    auto p = localProject(joined.id, *weak);
                    if (!p)
                        return closing(Error(p.error()));
                    // The book's name, which may differ from the server's: reconcile() keeps the
                    // local one when the entry has unsent changes.
                    closing(p->name);
                });
            };
            // Generic because mergeOwnedProject() answers with a bool and upload() with an id; the
            // value is dropped and only a failure matters.
            auto thenFinish = [finish, closing](auto result) {
                if (!result)
                    return closing(result.error());
                finish();
            };
            // The own project is still under its old id when reconcile() did not take it over, for
            // instance because it was linked already. Its drives then move into the joined one.
            if (own && localProject(*own, *weak))
                return mergeOwnedProject(*own, joined.id, *weak, s, thenFinish);
            // Here the own project has become the joined one. If it holds drives the server lacks,
            // or other unsent changes, it is dirty and goes up now.
            if (own) {
                auto now = localProject(joined.id, *weak);
                if (now && now->dirty)
                    return upload(joined.id, *weak, s, thenFinish);
            }
            finish();
        });
    }, std::move(done));
}

// ---- For the views ----

namespace {

// A reply that answers on a later turn of the event loop, then goes.
template <class T>
std::pair<SyncReply *, ProjectSync::Done<T>> replyFor(QObject *parent, std::function<QVariant(const T &)> value)
{
    // The reply may be deleted before the answer comes, by its parent or by whoever holds it; the
    // QPointer then drops the answer while the operation itself runs on.
    auto *reply = new SyncReply(parent);
    QPointer<SyncReply> weak = reply;
    ProjectSync::Done<T> done = [weak, value](Result<T, ProjectSync::Error> result) {
        if (!weak)
            return;
        const QVariant answer = result ? value(*result) : QVariant();
        const QString failure = result ? QString() : ProjectSync::message(result.error());
        const bool ok = result.ok();
        // Delivered on a later turn, so the caller can connect to the reply even when done was
        // called before the reply was returned. The reply is also the timer's context: if it is
        // deleted meanwhile, the lambda does not run.
        QTimer::singleShot(0, weak, [weak, ok, answer, failure] {
            if (ok)
                weak->finish(answer);
            else
                weak->fail(failure);
            weak->deleteLater();
        });
    };
    return {reply, done};
}

QUuid projectId(const QString &text)
{
    return QUuid::fromString(text);
}

} // namespace

SyncReply *ProjectSync::share(const QString &projectID)
{
    auto [reply, done] = replyFor<bool>(this, [](const bool &) { return QVariant(); });
    // Without a host the view still gets a reply, which fails on a later turn with this text; the
    // status is 0 because no HTTP answer was involved.
    if (m_host)
        share(projectId(projectID), *m_host, done);
    else
        done(Error(AuthError{kNotHere, 0}));
    return reply;
}

SyncReply *ProjectSync::stopInvite(const QString &projectID)
{
    auto [reply, done] = replyFor<bool>(this, [](const bool &) { return QVariant(); });
    if (m_host)
        stopInvite(projectId(projectID), *m_host, done);
    else
        done(Error(AuthError{kNotHere, 0}));
    return reply;
}

SyncReply *ProjectSync::removeMember(const QString &memberID, const QString &projectID)
{
    auto [reply, done] = replyFor<bool>(this, [](const bool &) { return QVariant(); });
    if (m_host)
        removeMember(memberID, projectId(projectID), *m_host, done);
    else
        done(Error(AuthError{kNotHere, 0}));
    return reply;
}

SyncReply *ProjectSync::leave(const QString &projectID)
{
    auto [reply, done] = replyFor<bool>(this, [](const bool &) { return QVariant(); });
    if (m_host)
        leave(projectId(projectID), *m_host, done);
    else
        done(Error(AuthError{kNotHere, 0}));
    return reply;
}

SyncReply *ProjectSync::preview(const QString &code)
{
    auto [reply, done] = replyFor<JoinPreview>(this, [](const JoinPreview &p) {
        return QVariant(QVariantMap{{u"projectName"_s, p.projectName},
                                    {u"ownerName"_s, p.ownerName},
                                    {u"memberCount"_s, p.memberCount}});
    });
    preview(code, done);
    return reply;
}

SyncReply *ProjectSync::join(const QString &code)
{
    auto [reply, done] = replyFor<QString>(this, [](const QString &name) { return QVariant(name); });
    if (m_host)
        join(code, *m_host, done);
    else
        done(Error(AuthError{kNotHere, 0}));
    return reply;
}
