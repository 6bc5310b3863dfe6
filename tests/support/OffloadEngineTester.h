/*
 * Forwards calls to the private members of one engine, so that a test drives the engine's own code
 * and not a copy of it. A test begins a run, moves its progress along through the other calls and
 * reads the result as a snapshot taken under the engine's lock. A few calls set engine fields
 * instead, such as the retry interval and the hook run before reading back.
 */
#pragma once
// Reaches the engine's private steps (progress updates, the pause machinery, the per-file
// copy) so that tests can drive them one at a time, the way the copy run does.
#include "OffloadEngine.h"

#include <functional>
#include <utility>
#include <vector>

// Holds only a reference, so the engine must outlive the tester. Access to private members depends
// on OffloadEngine naming this struct as a friend, so renaming it here alone breaks the build.
struct OffloadEngineTester {
    OffloadEngine &engine;

    void startRun(const VolumeRoot &source, const std::vector<VolumeRoot> &destinations,
                  OffloadEngine::ProgressCallback onProgress = {})
    {
        engine.startRun(source, destinations, std::move(onProgress));
    }
    void startCopying(int64_t totalBytes, int passes, int64_t fileCount)
    {
        engine.startCopying(totalBytes, passes, fileCount);
    }
    void setCurrentFile(int64_t index, const QString &relPath) { engine.setCurrentFile(index, relPath); }
    void fileDone(int64_t workBefore, int64_t size, int passes, bool failed)
    {
        engine.fileDone(workBefore, size, passes, failed);
    }
    void startFinishing(int64_t missingFiles) { engine.startFinishing(missingFiles); }

    void mutate(bool force, const std::vector<std::pair<int, int64_t>> &written,
                const std::function<void(OffloadEngine::Progress &)> &update)
    {
        // Tests pass plain index and byte pairs; they become the engine's own Written entries in
        // the same order, and an empty list stays empty.
        std::vector<OffloadEngine::Written> w;
        for (const auto &[index, bytes] : written)
            w.push_back({index, bytes});
        engine.mutate(force, w, update);
    }
    OffloadEngine::Progress live() const
    {
        // The returned copy is made before the lock is released, so no update made under the same
        // lock can change it halfway.
        std::lock_guard<std::mutex> lock(engine.m_lock);
        return engine.m_prog;
    }

    void setRetryInterval(double seconds) { engine.m_retryInterval = seconds; }
    Result<void> retryWhenConnected(OffloadEngine::Phase phase, std::optional<int64_t> workBeforeFile,
                                    const std::function<Result<void, EngineError>()> &body)
    {
        return engine.retryWhenConnected(phase, workBeforeFile, body);
    }

    // Every file flushed and read back on its own, as a card of clips is.
    void proveEachFileAlone() { engine.m_smallFile = 0; }

    void beforeReadBack(std::function<void(const std::vector<QString> &)> hook)
    {
        engine.m_beforeReadBack = std::move(hook);
    }
    // partials, failures and didCopy are passed on by reference, so the engine's changes to them
    // reach the test even when the result is an error.
    Result<FileRecord, EngineError> processFile(const OffloadEngine::Item &item, const VolumeRoot &source,
                                                const std::vector<VolumeRoot> &destinations,
                                                const QStringList &finalURLs, const OffloadOptions &options,
                                                std::span<std::byte> buffer, const QString &tmpTag,
                                                std::map<int, QString> &partials, QStringList &failures,
                                                bool &didCopy)
    {
        return engine.processFile(item, source, destinations, finalURLs, options, buffer, tmpTag, partials,
                                  failures, didCopy);
    }
};
