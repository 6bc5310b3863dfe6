#pragma once
// Keeps the account server's list of the user's card summaries in step with the local history:
// fetches the list once per binding, sends the deletions owed, uploads what the server lacks.
// Works only for the confirmed account while the summary-sync setting is on; never shows
// anything. The per-account status lives in the settings store and is read afresh on every
// change, so it survives a quit at any point. Main thread only; the drain is a state machine
// whose every wait is a callback, re-checked with current() when it comes back.
#include "account/CloudOffload.h"
#include "account/SyncHost.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>
#include <vector>

class AuthStore;
class SettingsStore;

class CloudSync : public QObject
{
    Q_OBJECT
public:
    enum class Trigger { accountOrSwitch = 0, becameActive = 1, recordsChanged = 2, recordDeleted = 3 };

    struct Records {
        std::vector<CloudOffload> records;
    };
    struct Acknowledgement {
        bool ok = false;
        qint64 saved = 0;
    };
    struct Status {
        QSet<QUuid> synced, attempted, deletions;
        std::optional<QSet<QUuid>> projectLinks;
        bool operator==(const Status &) const = default;
    };
    // Seconds of system uptime (not counting sleep).
    using Uptime = std::function<double()>;

    static constexpr int kBatchSize = 200;
    static constexpr double kRefreshInterval = 600;
    static const QString kPath;  // "/zelk/offloads"

    CloudSync(AuthStore &auth, SettingsStore &settings, SyncHost *host, Uptime uptime = {},
              QObject *parent = nullptr);
    ~CloudSync() override;

    void schedule(Trigger trigger, SyncHost &host);
    // The start-up sequencer: a trigger by its number, for the owning host.
    void schedule(int trigger);
    void resync(const QList<QUuid> &ids, SyncHost &host);
    void deleted(const QUuid &id, SyncHost &host);

    // "zelk.offloads." + base + "." + account
    QString key(const QString &account) const;
    // The stored status, or the empty one; a stored value that does not decode is kept under
    // key + ".unreadable" first, so the deletions it owes are not lost without a trace.
    Status status(const QString &account);

    static QByteArray encode(const Status &status);
    static std::optional<Status> decodeStatus(const QByteArray &bytes);
    static QByteArray encode(const Records &records);
    static Result<Records, QString> decodeRecords(const QByteArray &bytes);
    static std::optional<Acknowledgement> decodeAcknowledgement(const QByteArray &bytes);

    // Tests drive the throttle with their own clock.
    void setUptime(Uptime uptime) { m_uptime = std::move(uptime); }
    // The summaries of these records of the history, in the ids' order (missing ones left
    // out), to done on context's thread unless context is gone first. What the records alone
    // give is read on the calling thread a few records per turn of its event loop, as the
    // history lives there; the names that ask the system (volumes, computer) are built on the
    // thread pool.
    using History = std::function<const std::vector<CardRecord> &()>;
    using SummariesDone = std::function<void(std::vector<CloudOffload>)>;
    static constexpr int kRecordsPerTurn = 20;
    static void summaries(History history, std::vector<QUuid> ids, QObject *context, SummariesDone done);

    bool bound() const { return m_accountID.has_value(); }
    bool draining() const { return m_worker != nullptr; }

private:
    class Drain;
    struct Failure {
        int status = 0;  // 0: no HTTP status (transport, bad reply, cancelled)
    };
    using Done = std::function<void(std::optional<QByteArray> body, Failure failure)>;

    void reset(const std::optional<QString> &binding, SyncHost &host);
    void saveStatus(const QString &account, const Status &status);
    void startWorker(SyncHost &host);
    // One request through the login state's client; the reply comes to done on this thread
    // unless drain is gone by then.
    void request(QObject *drain, const QByteArray &method, const QString &path,
                 const std::optional<QByteArray> &body, Done done);

    AuthStore &m_auth;
    SettingsStore &m_settings;
    SyncHost::Pointer m_host;
    Uptime m_uptime;

    std::optional<QString> m_accountID;
    qint64 m_generation = 0;
    double m_lastRefresh;
    bool m_needsFetch = false;
    bool m_fetched = false;
    bool m_pending = false;
    Drain *m_worker = nullptr;
    QSet<QUuid> m_uploading;

    friend class Drain;
};
