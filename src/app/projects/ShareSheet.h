#pragma once
// The share sheet's state: one `busy` flag over every server operation it starts (the end of
// any one clears it, as the sheet has always done), the last failure's text, and the 1.6 s
// "copied" mark. Operations go to the synchroniser (`App.projectSync`); without one they end
// at once, silently.
#include "projects/SyncReply.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

class TaskClock;

class ShareSheet : public QObject {
    Q_OBJECT
    Q_PROPERTY(SyncOperations *sync READ sync WRITE setSync NOTIFY syncChanged)
    Q_PROPERTY(QString projectID READ projectID WRITE setProjectID NOTIFY projectIDChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)
    Q_PROPERTY(bool copied READ copied NOTIFY copiedChanged)
public:
    // On the system's clock, as the views make it.
    explicit ShareSheet(QObject *parent = nullptr);
    // The clock times the "copied" mark; it outlives this.
    explicit ShareSheet(TaskClock &clock, QObject *parent = nullptr);
    static constexpr int kCopiedMs = 1600;

    SyncOperations *sync() const { return m_sync; }
    void setSync(SyncOperations *sync);
    QString projectID() const { return m_projectID; }
    void setProjectID(const QString &id);
    bool busy() const { return m_busy; }
    QString error() const { return m_error; }
    bool copied() const { return m_copied; }

    // The synchroniser's operations on the project.
    Q_INVOKABLE void share();
    Q_INVOKABLE void stopInvite();
    Q_INVOKABLE void removeMember(const QString &memberID);
    Q_INVOKABLE void leave();
    // Puts the code on the clipboard and marks it copied for 1.6 s from this copy.
    Q_INVOKABLE void copy(const QString &code);

    // The day an invite's `expiresAt` (ISO 8601, with or without milliseconds) ends, as "M月d日"
    // in local time; "7 天内" when it reads as neither.
    static QString expiry(const QString &expiresAt);
    // What ends a member's row: "owner" (创建者), "none", or "remove" (the ✕), for the member's
    // role and the project's own role.
    static QString trailing(const QString &memberRole, const QString &projectRole);

Q_SIGNALS:
    void syncChanged();
    void projectIDChanged();
    void busyChanged();
    void errorChanged();
    void copiedChanged();

private:
    void run(const std::function<SyncReply *(SyncOperations &)> &call);
    void setBusy(bool busy);
    void setError(const QString &error);
    void setCopied(bool copied);

    TaskClock &m_clock;
    QPointer<SyncOperations> m_sync;
    QString m_projectID;
    bool m_busy = false;
    QString m_error;
    bool m_copied = false;
};
