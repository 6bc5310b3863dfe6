#pragma once
// One copy run while it is on screen, from its start until the result screen dismisses it.
// Plain values kept in memory only; the model replaces the whole run on every change.
#include <QString>
#include <QStringList>
#include <QUuid>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Models.h"
#include "OffloadEngine.h"

// A card's record as the run holds it: read only, and shared by every copy of the run. The
// model copies the run on each change; a record of many thousand files is never copied with it.
class RunRecord {
public:
    RunRecord() = default;
    RunRecord(std::nullopt_t) {}
    RunRecord(CardRecord record) : m_record(std::make_shared<const CardRecord>(std::move(record))) {}
    RunRecord(std::shared_ptr<const CardRecord> record) : m_record(std::move(record)) {}

    explicit operator bool() const { return bool(m_record); }
    bool has_value() const { return bool(m_record); }
    const CardRecord &operator*() const { return *m_record; }
    const CardRecord *operator->() const { return m_record.get(); }
    void reset() { m_record.reset(); }
    // The same record object: no need to look into it again.
    bool sameAs(const RunRecord &other) const { return m_record == other.m_record; }

private:
    std::shared_ptr<const CardRecord> m_record;
};

struct CardRunState {
    enum class Status { queued, running, analyzing, completed, failed, cancelled };

    QUuid id;                               // the source item's id
    QString cardName;                       // trimmed of white space
    std::optional<int64_t> estimatedBytes;  // from the card's scan, when it finished
    Status status = Status::queued;
    OffloadEngine::Progress progress;       // the engine's last snapshot
    // The most work any snapshot showed: a pause takes back the work of the one file the
    // engine redoes, but the card's share shown never goes back.
    int64_t heldWork = 0;
    RunRecord record;
    std::optional<QString> error;           // shown in the card's row
    bool recordUnsaved = false;             // failed for its record's save alone
    QString unsavedWhy;                     // why its record is not on disk, when its save failed

    // Figures computed afresh on every read; speeds in engine work units per second.
    QString stage() const;
    double speed() const;
    std::optional<double> eta() const;   // seconds; none when it can't be told
    double fraction() const;
    // Takes the engine's newer snapshot.
    void take(const OffloadEngine::Progress &p);
};

struct RunState {
    // One destination volume with the run's destination folders on it, in destination order.
    struct BackupDisk {
        QString path;
        QString name;
        std::vector<QString> destinations;
        bool full = false;   // it had no room left when last looked at during the run
    };

    std::vector<CardRunState> cards;        // in source order; the index is the card index
    std::vector<BackupDisk> backupDisks;
    int parallelism = 1;
    int64_t passes = 2;                     // read passes over each byte
    std::optional<ProxyPreset> proxyPreset; // none: no proxies after the run
    bool redistribution = false;            // a copy of an existing backup to another drive
    bool finished = false;
    bool cancelling = false;
    QStringList silentDrives;               // the names of the run's drives that keep silent

    // The records, in card order; they live as long as the run's cards hold them.
    std::vector<std::reference_wrapper<const CardRecord>> results() const;
    QStringList errors() const;
    bool allGood() const;
    // Not all good, but only because some cards' records are not on disk: every file of those
    // cards was verified, and every other card completed.
    bool onlyUnsaved() const;
    int64_t totalBytes() const;
    double fraction() const;   // weighted by each card's work
    double speed() const;
    // Counts the cards waiting for an engine, each on the lane that frees first.
    std::optional<double> eta() const;
};
