#include "SyncReply.h"

#include <QStringList>

#include <memory>

bool callSync(QObject *sync, const char *method, const QStringList &args, QObject *context,
              std::function<void(const QVariant &)> finished, std::function<void(const QString &)> failed)
{
    if (!sync)
        return false;
    QObject *answer = nullptr;
    bool called = false;
    if (args.size() == 1)
        called = QMetaObject::invokeMethod(sync, method, Qt::DirectConnection, Q_RETURN_ARG(QObject *, answer),
                                           Q_ARG(QString, args[0]));
    else if (args.size() == 2)
        called = QMetaObject::invokeMethod(sync, method, Qt::DirectConnection, Q_RETURN_ARG(QObject *, answer),
                                           Q_ARG(QString, args[0]), Q_ARG(QString, args[1]));
    auto *reply = qobject_cast<SyncReply *>(answer);
    if (!called || !reply)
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
    QObject::connect(reply, &QObject::destroyed, context, [done, failed] {
        if (!std::exchange(*done, true))
            failed(QString());
    });
    return true;
}
