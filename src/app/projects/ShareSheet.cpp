/*
 * Starts the sharing operations of one project, tracks how they end, and puts a code on the
 * clipboard. The four operations go through run(), which raises busy, clears the last error and
 * hands the call to callSync; the answer comes back through the two handlers given there. State
 * changes pass through setters that signal only when the value differs. expiry() and trailing()
 * work from their arguments and read none of this state.
 */
#include "ShareSheet.h"

#include "TaskClock.h"

#include <QClipboard>
#include <QDateTime>
#include <QGuiApplication>
#include <QLocale>

ShareSheet::ShareSheet(QObject *parent) : ShareSheet(TaskClock::system(), parent) {}

ShareSheet::ShareSheet(TaskClock &clock, QObject *parent) : QObject(parent), m_clock(clock) {}

void ShareSheet::setSync(SyncOperations *sync)
{
    if (m_sync == sync)
        return;
    m_sync = sync;
    Q_EMIT syncChanged();
}

void ShareSheet::setProjectID(const QString &id)
{
    if (m_projectID == id)
        return;
    m_projectID = id;
    Q_EMIT projectIDChanged();
}

void ShareSheet::share()
{
    run([id = m_projectID](SyncOperations &sync) { return sync.share(id); });
}

void ShareSheet::stopInvite()
{
    run([id = m_projectID](SyncOperations &sync) { return sync.stopInvite(id); });
}

void ShareSheet::removeMember(const QString &memberID)
{
    run([id = m_projectID, memberID](SyncOperations &sync) { return sync.removeMember(memberID, id); });
}

void ShareSheet::leave()
{
    run([id = m_projectID](SyncOperations &sync) { return sync.leave(id); });
}

void ShareSheet::run(const std::function<SyncReply *(SyncOperations &)> &call)
{
    setBusy(true);
    setError({});
    const bool started = callSync(
        m_sync, call, this, [this](const QVariant &) { setBusy(false); },
        [this](const QString &error) {
            // The error is set before busy drops, so a listener on busyChanged already sees it.
            setError(error);
            setBusy(false);
        });
    // callSync runs neither handler when it returns false, so busy has to be lowered here.
    if (!started)
        setBusy(false);
}

void ShareSheet::copy(const QString &code)
{
    if (QClipboard *clipboard = QGuiApplication::clipboard()) {
        clipboard->clear();
        clipboard->setText(code);
    }
    setCopied(true);
    // Each copy starts its own reset: two copies within 1.6 s end with the first one's.
    m_clock.after(kCopiedMs, this, [this] { setCopied(false); });
}

QString ShareSheet::expiry(const QString &expiresAt)
{
    QDateTime when = QDateTime::fromString(expiresAt, Qt::ISODateWithMs);
    if (!when.isValid())
        when = QDateTime::fromString(expiresAt, Qt::ISODate);
    // Both forms are internet times: an instant with its offset or Z, never a bare local time.
    if (!when.isValid() || when.timeSpec() == Qt::LocalTime)
        return QStringLiteral("7 天内");
    // The day is taken after the change to local time: an instant at 20:00Z already falls on the
    // next day at UTC+8.
    return QLocale().toString(when.toLocalTime().date(), QStringLiteral("M月d日"));
}

QString ShareSheet::trailing(const QString &memberRole, const QString &projectRole)
{
    // The owner test comes first, so the owner's row reads "owner" even when the project's own
    // role is "member".
    if (memberRole == QLatin1String("owner"))
        return QStringLiteral("owner");
    if (projectRole == QLatin1String("member"))
        return QStringLiteral("none");
    return QStringLiteral("remove");
}

void ShareSheet::setBusy(bool busy)
{
    if (busy == m_busy)
        return;
    m_busy = busy;
    Q_EMIT busyChanged();
}

void ShareSheet::setError(const QString &error)
{
    if (error == m_error)
        return;
    m_error = error;
    Q_EMIT errorChanged();
}

void ShareSheet::setCopied(bool copied)
{
    if (copied == m_copied)
        return;
    m_copied = copied;
    Q_EMIT copiedChanged();
}
