#pragma once
// Stands in for the project synchroniser the views call: every call is recorded with its
// arguments and answered only when the test releases its reply.
#include "projects/SyncReply.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>

class FakeProjectSync : public QObject {
    Q_OBJECT
public:
    struct Call {
        QString method;
        QStringList args;
        QPointer<SyncReply> reply;
    };
    using QObject::QObject;

    Q_INVOKABLE QObject *preview(const QString &code) { return record("preview", {code}); }
    Q_INVOKABLE QObject *join(const QString &code) { return record("join", {code}); }
    Q_INVOKABLE QObject *share(const QString &projectID) { return record("share", {projectID}); }
    Q_INVOKABLE QObject *stopInvite(const QString &projectID) { return record("stopInvite", {projectID}); }
    Q_INVOKABLE QObject *removeMember(const QString &memberID, const QString &projectID)
    {
        return record("removeMember", {memberID, projectID});
    }
    Q_INVOKABLE QObject *leave(const QString &projectID) { return record("leave", {projectID}); }

    // The calls of one method, oldest first.
    QList<Call> callsOf(const QString &method) const;
    // Answers the call and lets its reply go.
    static void finish(const Call &call, const QVariant &value = {});
    static void fail(const Call &call, const QString &message);

    QList<Call> calls;
    // Runs with each call just after it returned its reply (to answer without the test).
    std::function<void(const Call &)> onCall;

private:
    QObject *record(const char *method, const QStringList &args);
};
