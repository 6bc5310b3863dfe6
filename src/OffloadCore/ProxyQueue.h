#pragma once
// Turns batches of copied clips into proxies, one file at a time and one batch after another:
// a batch submitted while another runs waits until the earlier one has finished, in the order
// the queue accepted them. For each source it decides whether an earlier proxy can be reused,
// where the proxy goes (the card's subfolders mirrored under the output folder) and under
// which name, and hands the file to ProxyGenerator. Never fails: every source gets exactly
// one ProxyRecord, in source order.
#include "Models.h"

#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

class ProxyQueue {
public:
    struct Progress {
        int completedFiles = 0;                // sources finished so far in this batch
        int totalFiles = 0;
        std::optional<QString> currentSource;   // absent between files
        double currentFraction = 0;            // of the current conversion; 0 between files

        double fraction() const { return totalFiles == 0 ? 1.0 : (completedFiles + currentFraction) / totalFiles; }
    };
    // Called from the queue's worker (and the conversions' threads), one call at a time.
    using ProgressCallback = std::function<void(const Progress &)>;
    using RecordCallback = std::function<void(const ProxyRecord &)>;

    struct Batch {
        std::vector<QString> sources;           // absolute local paths, in order
        QString relativeTo;                     // the card's folder: every source must lie below it
        QString outputDirectory;                // receives the proxies, mirroring relativeTo
        ProxyPreset preset = ProxyPreset::h2641080p;
        std::optional<QString> outputAnchor;    // every output folder must lie safely below it
        std::vector<ProxyRecord> existing;      // records of earlier batches of the same card
    };

    ProxyQueue();
    // Waits for the batches still queued; no call of run() may be pending.
    ~ProxyQueue();
    ProxyQueue(const ProxyQueue &) = delete;
    ProxyQueue &operator=(const ProxyQueue &) = delete;

    // Queues the batch and waits for its records. A stop requested through `stop` cancels this
    // batch only: the file being converted ends as the generator ends a cancelled conversion,
    // and every later source gets a "已取消" record at once. A cancelled batch still waits for
    // the batches queued before it.
    std::vector<ProxyRecord> run(Batch batch, const ProgressCallback &progress = {}, const RecordCallback &fileCompleted = {},
                                 std::stop_token stop = {});

    // Batches accepted and not yet started.
    int waiting() const;

    // Whether directory lies strictly below anchor through plain folders of anchor's volume
    // only: no symbolic link, file or mount point on the way. Missing folders at the end pass.
    static bool safeDirectory(const QString &directory, const QString &anchor);

private:
    struct Job;
    void work();
    static std::vector<ProxyRecord> runBatch(const Job &job);

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::shared_ptr<Job>> m_jobs;
    bool m_closing = false;
    std::thread m_worker;
};
