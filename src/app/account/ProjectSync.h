#pragma once
// Shared projects on the account server: the one request operation through which every project
// call goes, the bodies and replies of those calls, and the session every call must still match
// when it is sent and when its reply comes back. Main thread only; replies come to callbacks.
#include "account/AccountAPI.h"
#include "account/CloudOffload.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

class AppModel;
class AuthStore;
class QTimer;

class ProjectSync : public QObject
{
    Q_OBJECT
public:
    // A project member and an open invitation as the server sends them; times stay text.
    struct Member {
        QString id, name, role;
        std::optional<QString> joinedAt;
        bool operator==(const Member &) const = default;
    };
    struct Invite {
        QString code, expiresAt;
        bool operator==(const Invite &) const = default;
    };
    struct RemoteProject {
        struct Owner {
            QString name;
            bool operator==(const Owner &) const = default;
        };
        QUuid id;
        QString name;
        QJsonObject settings;  // the book's project settings, decoded by the book
        qint64 version = 0;
        QString role;
        Owner owner;
        std::vector<Member> members;
        std::optional<Invite> invite;
        QString updatedAt;
        bool operator==(const RemoteProject &) const = default;
    };
    struct CreateProject {
        QUuid id;
        QString name;
        QJsonObject settings;
    };
    struct UpdateProject {
        QString name;
        QJsonObject settings;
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

    explicit ProjectSync(AuthStore &auth, Clock clock = {}, QObject *parent = nullptr);
    ~ProjectSync() override;

    qint64 generation() const { return m_generation; }
    const std::optional<QString> &accountID() const { return m_accountID; }
    std::optional<qint64> nextSync() const { return m_nextSync; }
    bool running() const { return m_running; }
    bool hasWorker() const { return m_worker != nullptr; }

    // Asks for a run 1.5 s from now, replacing an earlier due time; returns at once. With the
    // switch off or no confirmed account, nothing is due and the members' summaries go.
    void schedule(AppModel &model);
    // The start-up sequencer: a run for the model this synchroniser belongs to.
    Q_INVOKABLE void schedule();
    void setModel(AppModel *model) { m_model = model; }
    // Binds to the present confirmed account; a change raises the generation, so work under
    // way for the earlier account fails its next check.
    void prepareAccount(AppModel &model);

    // The lock of runs and user operations: one holder at a time, waiters served first in
    // first out. The body gets the lock as a guard; the lock passes on when the last copy of
    // the guard is gone, whichever way the body ends.
    class Held;
    using Guard = std::shared_ptr<Held>;
    void serial(std::function<void(Guard)> body);

    // One run with the lock held; done when it has ended. Until the book's reconciliation is
    // here it fetches nothing: tests and that code set it.
    using Run = std::function<void(AppModel &model, const Session &session, std::function<void()> done)>;
    void setRun(Run run) { m_run = std::move(run); }

    // Replaces the other members' summaries of one project; the user's own are left out.
    void fetchOffloads(const QUuid &id, AppModel &model, const Session &session, const CancelToken &cancel,
                       Done<bool> done);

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
    void openInvite(const QUuid &id, const Session &s, const CancelToken &c, Done<Invite> done);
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
    static Result<Invite, QString> decodeInvite(const QJsonValue &v);
    static Result<OK, QString> decodeOK(const QJsonValue &v);
    static QJsonObject toJson(const CreateProject &body);
    static QJsonObject toJson(const UpdateProject &body);
    // A project id as paths and bodies carry it: upper case, no braces.
    static QString idText(const QUuid &id);

private:
    void armWorker();
    void wake();
    void release();

    AuthStore &m_auth;
    Clock m_clock;
    std::optional<QString> m_accountID;
    qint64 m_generation = 0;
    std::optional<qint64> m_nextSync;
    QTimer *m_worker = nullptr;   // single shot, armed for nextSync; at most one
    QPointer<AppModel> m_model;   // the model the worker runs for, not kept alive by it
    bool m_running = false;
    std::deque<std::function<void()>> m_waiters;
    Run m_run;
};
