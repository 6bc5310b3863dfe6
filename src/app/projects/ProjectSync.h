#pragma once
// Shared projects on the account server: the one request operation through which every project
// call goes, the bodies and replies of those calls, and the session every call must still match
// when it is sent and when its reply comes back; the debounced runs that keep the project book
// and the server in step, and the user's share and join operations. Main thread only; replies
// come to callbacks.
#include "account/AccountReply.h"
#include "account/CloudOffload.h"
#include "book/ProjectRecords.h"
#include "account/SyncHost.h"
#include "projects/SyncReply.h"

#include <QDateTime>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QUuid>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

class AccountLink;
class QTimer;

class ProjectSync : public SyncOperations
{
    Q_OBJECT
public:
    // The server's record of a project; members and invite as the book keeps them, the time as
    // text until the reconciliation reads it.
    struct RemoteProject {
        struct Owner {
            QString name;
            bool operator==(const Owner &) const = default;
        };
        QUuid id;
        QString name;
        ProjectSettings settings;
        qint64 version = 0;
        QString role;
        Owner owner;
        std::vector<ProjectMember> members;
        std::optional<ProjectInvite> invite;
        QString updatedAt;
        bool operator==(const RemoteProject &) const = default;
    };
    struct CreateProject {
        QUuid id;
        QString name;
        ProjectSettings settings;
    };
    struct UpdateProject {
        QString name;
        ProjectSettings settings;
        qint64 baseVersion = 0;
    };
    struct JoinPreview {
        QString projectName, ownerName;
        qint64 memberCount = 0;
        bool operator==(const JoinPreview &) const = default;
    };
    struct MemberOffload {
        QString userID;
        CloudOffload record;
    };
    struct Records {
        std::vector<MemberOffload> records;
    };
    struct OK {
        bool ok = false;
    };
    struct ServerError {
        QString error;
        std::optional<RemoteProject> project;
    };
    // A refused update that carries the server's present copy.
    struct Conflict {
        QString message;
        RemoteProject project;
    };
    // The work was cancelled by its owner; never shown.
    struct Cancelled {};
    using Error = std::variant<AuthError, TransportError, BadServerResponse, DecodingError, Conflict, Cancelled>;
    template <class T>
    using Done = std::function<void(Result<T, Error>)>;

    // The login one piece of work is bound to.
    struct Session {
        QString accountID;
        qint64 generation = 0;
        std::function<bool()> enabled;
    };
    // Set by the work's owner to stop it; checked before a request and after its reply.
    struct Cancel {
        bool cancelled = false;
    };
    using CancelToken = std::shared_ptr<Cancel>;

    static const QString kNotConfirmed;  // "请先联网确认登录"
    static const QString kChanged;       // "同步状态已变化，请再试一次"

    // Milliseconds that keep counting while the computer sleeps.
    using Clock = std::function<qint64()>;
    static constexpr qint64 kDebounceMs = 1500;
    static const QString kAccountKey;  // "zelk.projects.account"

    // Calls the server for the signed-in account; its views' calls and start-up runs are for
    // host (none: only the calls that name a host work).
    ProjectSync(AccountLink &account, SyncHost *host, Clock clock = {}, QObject *parent = nullptr);
    ~ProjectSync() override;

    qint64 generation() const { return m_generation; }
    const std::optional<QString> &accountID() const { return m_accountID; }
    std::optional<qint64> nextSync() const { return m_nextSync; }
    bool running() const { return m_running; }
    bool hasWorker() const { return m_worker != nullptr; }

    // Asks for a run 1.5 s from now, replacing an earlier due time; returns at once. With the
    // switch off or no confirmed account, nothing is due and the members' summaries go.
    void schedule(SyncHost &host);
    // The start-up sequencer: a run for the host this synchroniser belongs to.
    void schedule();
    // Binds to the present confirmed account; a change raises the generation, so work under
    // way for the earlier account fails its next check.
    void prepareAccount(SyncHost &host);

    // The lock of runs and user operations: one holder at a time, waiters served first in
    // first out. The body gets the lock as a guard; the lock passes on when the last copy of
    // the guard is gone, whichever way the body ends.
    class Held;
    using Guard = std::shared_ptr<Held>;
    void serial(std::function<void(Guard)> body);

    // One run: the server's list read into the book, every dirty project sent, the members'
    // summaries of every shared project fetched. Never fails; each failing step ends only
    // itself, or the run when the session no longer holds. Done when it has ended.
    void sync(SyncHost &host, const Session &session, std::function<void()> done);
    // What the worker runs with the lock held: sync, unless a test puts its own in place.
    using Run = std::function<void(SyncHost &host, const Session &session, std::function<void()> done)>;
    void setRun(Run run) { m_run = std::move(run); }

    // Replaces the other members' summaries of one project; the user's own are left out.
    void fetchOffloads(const QUuid &id, SyncHost &host, const Session &session, const CancelToken &cancel,
                       Done<bool> done);

    // ---- Reconciliation (with the lock held) ----
    // Reads the server's list into the book: server projects merged in, links by name made,
    // projects gone from the server made local again; saved once when anything changed.
    void refreshProjects(SyncHost &host, const Session &session, Done<bool> done);
    // Merges one server project into the book (saved when it changed) and returns the result.
    ZelkProject reconcile(const RemoteProject &remote, SyncHost &host);
    // The same on a book that is not the host's.
    static ZelkProject reconcile(const RemoteProject &remote, std::vector<ZelkProject> &book);
    // Sends one project (created when unlinked, else updated) and applies the reply; the id
    // the reply carries. A taken id is retried once under a new one, a stale update once on
    // the server's version.
    void upload(const QUuid &id, SyncHost &host, const Session &session, Done<QUuid> done);
    static Result<ZelkProject, AuthError> localProject(const QUuid &id, const SyncHost &host);
    // Missing members filled from the application's present copy settings.
    static ProjectSettings completeSettings(ProjectSettings settings, const SyncHost &host);
    void create(const ZelkProject &project, const Session &session, Done<RemoteProject> done);
    void patch(const ZelkProject &project, const Session &session, Done<RemoteProject> done);
    // base, then each folder of more on a drive base does not have yet (same uuid, or without
    // uuids the same volume name).
    static std::vector<DriveFolder> mergedDrives(const std::vector<DriveFolder> &base,
                                                 const std::vector<DriveFolder> &more);
    // After a join: the user's own project of the same name gives its drives to the joined one
    // and goes, unless others share it on the server or the user does not own it there.
    void mergeOwnedProject(const QUuid &ownedID, const QUuid &targetID, SyncHost &host, const Session &session,
                           Done<bool> done);
    // "updatedAt" as the server writes it: yyyy-MM-ddTHH:mm:ss.fff then "Z" or a zone without
    // colon; anything else is none.
    static std::optional<QDateTime> serverTime(const QString &text);

    // ---- The user's operations ----
    // Each binds to the confirmed account, takes the lock and checks the session first;
    // the preview alone runs beside the lock.
    void share(const QUuid &id, SyncHost &host, Done<bool> done);
    void stopInvite(const QUuid &id, SyncHost &host, Done<bool> done);
    void removeMember(const QString &userID, const QUuid &id, SyncHost &host, Done<bool> done);
    void leave(const QUuid &id, SyncHost &host, Done<bool> done);
    void preview(const QString &code, Done<JoinPreview> done);
    // The joined project's name in the book.
    void join(const QString &code, SyncHost &host, Done<QString> done);

    // The same for the views, on the host this synchroniser belongs to: each answers with a
    // SyncReply that finishes with the value (the preview as {projectName, ownerName,
    // memberCount}, the joined name) or fails with the error's message.
    SyncReply *share(const QString &projectID) override;
    SyncReply *stopInvite(const QString &projectID) override;
    SyncReply *removeMember(const QString &memberID, const QString &projectID) override;
    SyncReply *leave(const QString &projectID) override;
    SyncReply *preview(const QString &code) override;
    SyncReply *join(const QString &code) override;
    // The text a view shows for a failure; empty for a cancellation.
    static QString message(const Error &error);

    Result<Session, AuthError> session(std::function<bool()> enabled = {}) const;
    std::optional<Error> check(const Session &session, const CancelToken &cancel = {}) const;
    // One request: checked, sent, checked again, judged; the JSON reply to done.
    void request(const QByteArray &method, const QString &path, const Session &session,
                 const std::optional<QByteArray> &body, const CancelToken &cancel, Done<QJsonValue> done);
    // Percent-encodes every UTF-8 byte but those of letters, digits, "-" and "_".
    static QString segment(const QString &text);

    // The endpoints, each decoding its own reply.
    void listProjects(const Session &s, const CancelToken &c, Done<std::vector<RemoteProject>> done);
    void createProject(const CreateProject &body, const Session &s, const CancelToken &c, Done<RemoteProject> done);
    void updateProject(const QUuid &id, const UpdateProject &body, const Session &s, const CancelToken &c,
                       Done<RemoteProject> done);
    void leaveProject(const QUuid &id, const Session &s, const CancelToken &c, Done<OK> done);
    void openInvite(const QUuid &id, const Session &s, const CancelToken &c, Done<ProjectInvite> done);
    void closeInvite(const QUuid &id, const Session &s, const CancelToken &c, Done<OK> done);
    void removeMember(const QUuid &id, const QString &userId, const Session &s, const CancelToken &c, Done<OK> done);
    void projectOffloads(const QUuid &id, const Session &s, const CancelToken &c, Done<Records> done);
    void previewInvite(const QString &code, const Session &s, const CancelToken &c, Done<JoinPreview> done);
    void joinProject(const QString &code, const Session &s, const CancelToken &c, Done<RemoteProject> done);

    // The JSON forms.
    static Result<RemoteProject, QString> decodeRemoteProject(const QJsonValue &v);
    static Result<std::vector<RemoteProject>, QString> decodeRemoteProjects(const QJsonValue &v);
    static Result<Records, QString> decodeRecords(const QJsonValue &v);
    static Result<JoinPreview, QString> decodeJoinPreview(const QJsonValue &v);
    static Result<ProjectInvite, QString> decodeInvite(const QJsonValue &v);
    static Result<OK, QString> decodeOK(const QJsonValue &v);
    static QJsonObject toJson(const CreateProject &body);
    static QJsonObject toJson(const UpdateProject &body);
    // A project id as paths and bodies carry it: upper case, no braces.
    static QString idText(const QUuid &id);

private:
    // Binds, takes a session and the lock, checks, then runs body; the lock goes with the
    // first answer.
    template <class T>
    void withAccount(SyncHost &host, std::function<void(const Session &, Done<T>)> body, Done<T> done);
    void applyReply(const ZelkProject &sent, const RemoteProject &reply, bool creation, SyncHost &host);
    void uploaded(const ZelkProject &sent, const RemoteProject &reply, bool creation, SyncHost &host,
                  Done<QUuid> done);
    std::optional<Error> mergeDrives(const QUuid &ownedID, const QUuid &targetID,
                                     const std::vector<DriveFolder> &extra, SyncHost &host);
    void armWorker();
    void wake();
    void release();

    AccountLink &m_account;
    Clock m_clock;
    std::optional<QString> m_accountID;
    qint64 m_generation = 0;
    std::optional<qint64> m_nextSync;
    QTimer *m_worker = nullptr;   // single shot, armed for nextSync; at most one
    SyncHost::Pointer m_host;   // the host the worker runs for, not kept alive by it
    bool m_running = false;
    std::deque<std::function<void()>> m_waiters;
    Run m_run;
};
