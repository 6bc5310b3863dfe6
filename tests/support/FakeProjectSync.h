#pragma once
// Stands in for the project synchroniser the views call: every call is recorded with its
// arguments and answered only when the test releases its reply.
#include "projects/SyncReply.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>

class FakeProjectSync : public SyncOperations {
    Q_OBJECT
public:
    struct Call {
        QString method;
        QStringList args;
        QPointer<SyncReply> reply;
    };
    using SyncOperations::SyncOperations;

    SyncReply *preview(const QString &code) override { return record("preview", {code}); }
    SyncReply *join(const QString &code) override { return record("join", {code}); }
    SyncReply *share(const QString &projectID) override { return record("share", {projectID}); }
    SyncReply *stopInvite(const QString &projectID) override { return record("stopInvite", {projectID}); }
    SyncReply *removeMember(const QString &memberID, const QString &projectID) override
    {
        return record("removeMember", {memberID, projectID});
    }
    SyncReply *leave(const QString &projectID) override { return record("leave", {projectID}); }

    // The calls of one method, oldest first.
    QList<Call> callsOf(const QString &method) const;
    // Answers the call and lets its reply go.
    static void finish(const Call &call, const QVariant &value = {});
    static void fail(const Call &call, const QString &message);

    QList<Call> calls;
    // Runs with each call just after it returned its reply (to answer without the test).
    std::function<void(const Call &)> onCall;

private:
    SyncReply *record(const char *method, const QStringList &args);
};
