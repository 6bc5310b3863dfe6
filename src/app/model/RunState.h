#pragma once
// One copy run while it is on screen, from its start until the result screen dismisses it.
// Plain values kept in memory only; the model replaces the whole run on every change.
#include <QString>
#include <QStringList>
#include <QUuid>

#include <cstdint>
#include <optional>
#include <vector>

#include "Models.h"
#include "OffloadEngine.h"

struct CardRunState {
    enum class Status { queued, running, analyzing, completed, failed, cancelled };

    QUuid id;                               // the source item's id
    QString cardName;                       // trimmed of white space
    std::optional<int64_t> estimatedBytes;  // from the card's scan, when it finished
    Status status = Status::queued;
    OffloadEngine::Progress progress;       // the engine's last snapshot
    std::optional<CardRecord> record;
    std::optional<QString> error;           // shown in the card's row

    // Figures computed afresh on every read; speeds in engine work units per second.
    QString stage() const;
    double speed() const;
    std::optional<double> eta() const;   // seconds; none when it can't be told
    double fraction() const;
};

struct RunState {
    // One destination volume with the run's destination folders on it, in destination order.
    struct BackupDisk {
        QString path;
        QString name;
        std::vector<QString> destinations;
    };

    std::vector<CardRunState> cards;        // in source order; the index is the card index
    std::vector<BackupDisk> backupDisks;
    int parallelism = 1;
    int64_t passes = 2;                     // read passes over each byte
    std::optional<ProxyPreset> proxyPreset; // none: no proxies after the run
    bool redistribution = false;            // a copy of an existing backup to another drive
    bool finished = false;
    bool cancelling = false;

    std::vector<CardRecord> results() const;   // card order
    QStringList errors() const;
    bool allGood() const;
    int64_t totalBytes() const;
    double fraction() const;   // weighted by each card's work
    double speed() const;
    // Counts the cards waiting for an engine, each on the lane that frees first.
    std::optional<double> eta() const;
};
