/*
 * Writes down each call with a pending reply that the test later settles with finish() or fail();
 * the list's guarded pointer turns null once that reply is deleted.
 */
#include "FakeProjectSync.h"

SyncReply *FakeProjectSync::record(const char *method, const QStringList &args)
{
    auto *reply = new SyncReply(this);
    calls.append({QString::fromLatin1(method), args, reply});
    // Queued, so the caller holds the reply and can connect to it before onCall answers.
    if (onCall)
        QMetaObject::invokeMethod(this, [this, call = calls.last()] { onCall(call); }, Qt::QueuedConnection);
    return reply;
}

QList<FakeProjectSync::Call> FakeProjectSync::callsOf(const QString &method) const
{
    QList<Call> out;
    for (const Call &c : calls)
        if (c.method == method)
            out << c;
    return out;
}

void FakeProjectSync::finish(const Call &call, const QVariant &value)
{
    if (call.reply) {
        call.reply->finish(value);
        call.reply->deleteLater();
    }
}

void FakeProjectSync::fail(const Call &call, const QString &message)
{
    if (call.reply) {
        call.reply->fail(message);
        call.reply->deleteLater();
    }
}
