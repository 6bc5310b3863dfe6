#pragma once
// The answer of one synchroniser operation started from a view: it emits `finished` with the
// operation's value or `failed` with the error's text, once, then may be deleted. The project
// synchroniser's view calls (SyncOperations below) each return one.
#include <QObject>
#include <QString>
#include <QVariant>

#include <functional>

class SyncReply : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    void finish(const QVariant &value = {}) { Q_EMIT finished(value); }
    void fail(const QString &message) { Q_EMIT failed(message); }

Q_SIGNALS:
    void finished(const QVariant &value);
    void failed(const QString &message);
};

// What the share sheet and the join pane ask of the project synchroniser. Each call answers
// with a reply the synchroniser owns, finished on a later turn of the event loop.
class SyncOperations : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual SyncReply *share(const QString &projectID) = 0;
    virtual SyncReply *stopInvite(const QString &projectID) = 0;
    virtual SyncReply *removeMember(const QString &memberID, const QString &projectID) = 0;
    virtual SyncReply *leave(const QString &projectID) = 0;
    // Finishes with {projectName, ownerName, memberCount}.
    virtual SyncReply *preview(const QString &code) = 0;
    // Finishes with the joined project's name in the book.
    virtual SyncReply *join(const QString &code) = 0;
};

// Makes one call of the synchroniser and hands its reply to one of the two handlers (bound to
// `context`); a reply deleted unanswered fails with an empty text, which views show as nothing.
// False when there is no synchroniser or no reply.
bool callSync(SyncOperations *sync, const std::function<SyncReply *(SyncOperations &)> &call, QObject *context,
              std::function<void(const QVariant &)> finished, std::function<void(const QString &)> failed);
