#pragma once
// Shared projects on the account server: the one request operation through which every project
// call goes, the bodies and replies of those calls, and the session every call must still match
// when it is sent and when its reply comes back. Main thread only; replies come to callbacks.
#include "account/AccountAPI.h"
#include "account/CloudOffload.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

class AuthStore;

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

    explicit ProjectSync(AuthStore &auth, QObject *parent = nullptr);

    qint64 generation() const { return m_generation; }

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

protected:
    AuthStore &m_auth;
    qint64 m_generation = 0;
};
