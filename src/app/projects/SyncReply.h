#pragma once
// The answer of one synchroniser operation started from a view: it emits `finished` with the
// operation's value or `failed` with the error's text, once, then may be deleted. The project
// synchroniser's view calls (`preview`, `join`, `share`, `stopInvite`, `removeMember`, `leave`)
// each return one as a QObject *.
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

// Calls `method` of the synchroniser with the text arguments and hands its reply to one of the
// two handlers (bound to `context`); a reply deleted unanswered fails with an empty text, which
// views show as nothing. False when there is no synchroniser, no such call, or no reply.
bool callSync(QObject *sync, const char *method, const QStringList &args, QObject *context,
              std::function<void(const QVariant &)> finished, std::function<void(const QString &)> failed);
