#pragma once
// Card scans away from the main thread: each card folder is walked on a low-priority pool, at
// most one walk per folder at a time, and its result comes back to the scanner's own thread by
// a queued call. A cancelled scan leaves no trace: its result is never delivered.
#include <QHash>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QThreadPool>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "Models.h"

// What one scan learned of a card: its fingerprint, else the measured file count and bytes.
struct CardScan {
    struct Stats {
        int64_t count = 0;
        int64_t bytes = 0;
        bool operator==(const Stats &) const = default;
    };
    std::optional<CardFingerprint> fingerprint;   // none when fingerprinting failed
    std::optional<Stats> stats;                   // none when measuring failed too
    bool operator==(const CardScan &) const = default;
};
Q_DECLARE_METATYPE(CardScan)

using IsScanCancelled = std::function<bool()>;

// The card's fingerprint with its count and bytes; when that fails, the measured count and
// bytes alone; nothing at all once isCancelled answers true. Blocks for the whole walk.
CardScan scanCardFolder(const QString &path, const IsScanCancelled &isCancelled);

class CardScanner : public QObject {
    Q_OBJECT
public:
    using ScanFunction = std::function<CardScan(const QString &path, const IsScanCancelled &isCancelled)>;

    // scan: what each worker runs; tests put a controllable walk here.
    explicit CardScanner(QObject *parent = nullptr, ScanFunction scan = scanCardFolder);
    // Cancels every scan and waits for the workers, which notice between two entries.
    ~CardScanner() override;

    // Scans are keyed by the cleaned path: "/media/u/A001/" and "/media/u/A001" are one card.
    // Starts scanning path unless a scan of it runs; false then.
    bool start(const QString &path);
    // The running scan of path stops at its next entry and its result is never delivered.
    void cancel(const QString &path);
    bool isRunning(const QString &path) const;
    QStringList runningPaths() const { return m_tasks.keys(); }

Q_SIGNALS:
    // On the scanner's thread, after path (cleaned) has left the running scans.
    void finished(const QString &path, const CardScan &scan);

private:
    using Flag = std::shared_ptr<std::atomic<bool>>;
    void deliver(const QString &path, const Flag &flag, const CardScan &scan);

    ScanFunction m_scan;
    QHash<QString, Flag> m_tasks;   // running scans by path; a flag set means cancelled
    QThreadPool m_pool;
};
