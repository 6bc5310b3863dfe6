/*
 * Starts one operation and ties the three ways its reply can end to two handlers, with a shared
 * flag that lets at most one of them run, once.
 */
#include "SyncReply.h"

#include <memory>

bool callSync(SyncOperations *sync, const std::function<SyncReply *(SyncOperations &)> &call, QObject *context,
              std::function<void(const QVariant &)> finished, std::function<void(const QString &)> failed)
{
    if (!sync)
        return false;
    SyncReply *reply = call(*sync);
    if (!reply)
        return false;
    // Whichever comes first ends it; a reply that goes away unanswered counts as cancelled.
    auto done = std::make_shared<bool>(false);
    QObject::connect(reply, &SyncReply::finished, context, [done, finished](const QVariant &value) {
        if (!std::exchange(*done, true))
            finished(value);
    });
    QObject::connect(reply, &SyncReply::failed, context, [done, failed](const QString &message) {
        if (!std::exchange(*done, true))
            failed(message);
    });
    // A reply deleted after its answer emits destroyed too; the flag is then already true, which
    // stops a second, empty failure.
    QObject::connect(reply, &QObject::destroyed, context, [done, failed] {
        if (!std::exchange(*done, true))
            failed(QString());
    });
    return true;
}
