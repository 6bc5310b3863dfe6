#pragma once
// The records of a proxy batch: the batch, one card of it, one file, the smoothed progress of
// the file being converted, a card's badge, the batch armed after a copy and the events of a
// running card. Plain values held by the model on the main thread; every time stamp is seconds
// of system uptime (CLOCK_MONOTONIC), never the wall clock.
#include <QString>
#include <QUrl>
#include <QUuid>

#include <map>
#include <optional>
#include <variant>
#include <vector>

#include "settings/CopyPreferences.h"
#include "Models.h"
#include "ProxyQueue.h"

// A usable proxy file: made now, or there from before.
bool ready(ProxyStatus status);

struct ProxyFile {
    // The key of a file within all batches; path is the text the proxy queue reports as the
    // record's sourcePath.
    struct ID {
        QUuid card;
        QString path;
        bool operator==(const ID &) const = default;
        bool operator<(const ID &o) const { return card != o.card ? card < o.card : path < o.path; }
    };
    ID id;
    QUrl source;         // the copy on the card's first backup folder
    FileRecord record;   // the file's history entry
};
size_t qHash(const ProxyFile::ID &id, size_t seed = 0);

// The file being converted and its progress, smoothed so that the remaining time does not jump.
struct ProxyFileProgress {
    ProxyFile file;
    double began = 0;       // first sample of this file
    double sampled = 0;     // when fraction last grew
    double fraction = 0;    // the highest so far: never goes back within one file
    double rate = 0;        // fraction per second; 0 until the first growth
    double validUntil = 0;  // until when rate is trusted; 0 until the first growth

    // current after one sample of file at uptime t: a new file starts afresh, and only a
    // larger fraction moves anything.
    static ProxyFileProgress smoothed(const std::optional<ProxyFileProgress> &current, const ProxyFile &file,
                                      double fraction, double t);
};

// One card of a batch: its verified videos, read from its first backup folder, with their
// proxies written beside it in Proxy/<card folder>.
struct ProxyJob {
    QUuid id;                 // the card's history record
    QString cardName;
    QUrl original;            // the card itself
    QUrl source;              // the first backup folder
    std::optional<RememberedCopy::Destination> location;   // its identity, when it was online
    QUrl output;
    std::vector<ProxyFile> files;

    // None for a card that failed or has no backup; a job with no files for a card without
    // verified videos.
    // Looks at the backup's drive: never on the window's thread.
    static std::optional<ProxyJob> make(const CardRecord &record);
    // The same without looking: no location, as for a backup that is not there.
    static std::optional<ProxyJob> planned(const CardRecord &record);
};

struct ProxySession {
    QUuid id;
    QString project;
    ProxyPreset preset = ProxyPreset::h2641080p;
    std::vector<ProxyJob> jobs;
    qint64 total = 0;                     // every job's files
    std::optional<double> startedAt;      // absent while waiting
    std::optional<double> finishedAt;     // set once, when the batch closes
    std::optional<ProxyFileProgress> current;
    std::map<ProxyFile::ID, ProxyRecord> results;
    bool cancelling = false;

    // A new waiting batch of these jobs.
    static ProxySession make(const QString &project, ProxyPreset preset, std::vector<ProxyJob> jobs);
    bool waiting() const { return !startedAt && !finishedAt; }
    bool running() const { return startedAt && !finishedAt; }
    bool finished() const { return finishedAt.has_value(); }
    // Seconds left, extrapolated from the time spent so far; none while no estimate is sound.
    std::optional<double> eta(double now) const;
    // Clears current, then keeps each record under (card, its sourcePath), later ones replacing.
    void store(const std::vector<ProxyRecord> &records, const QUuid &card);
};

// The badge of a card waiting in a batch or being converted.
struct ProxyJobState {
    qint64 total = 0;
    qint64 completed = 0;
    double fraction = 0;
    bool cancelling = false;
    bool operator==(const ProxyJobState &) const = default;
};

// A batch armed after a copy, started when its countdown ends.
struct ProxyFollowUp {
    ProxySession session;
    double duration = 0;
    double remaining = 0;                // as of the last pause or resume
    std::optional<double> deadline;      // absent while paused

    double secondsLeft(double now) const { return deadline ? std::max(*deadline - now, 0.0) : remaining; }
    // ZELK_PROXY_COUNTDOWN when its whole text is a finite number from 0 up to 2^63, else 30.
    static double countdownDuration();
    static double countdownDuration(const QByteArray &value);
};

// An event of one running card, on its way to the main thread.
struct ProxyEvent {
    struct Progress {
        ProxyQueue::Progress progress;
        double at = 0;   // the batches' clock when the queue reported it
    };
    std::variant<Progress, ProxyRecord> event;   // progress, or one file completed
};
