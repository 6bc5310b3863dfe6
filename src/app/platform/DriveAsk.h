#pragma once
// Questions to drives with typed answers, asked off the window's thread through VolumeProbe. A
// drive whose filesystem stops answering (a FUSE daemon that hangs, a dead share) holds the one
// thread that asked it, in the kernel, for as long as it keeps silent: each question therefore
// runs on a thread of its own that nobody waits for beyond the patience, and its answer comes
// back on the asker's thread.
#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QStringList>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "platform/MainThread.h"
#include "platform/VolumeProbe.h"

namespace DriveAsk {

// How long a drive may take before it is taken as not answering.
inline constexpr int kPatienceMs = VolumeProbe::kSilenceMs;

// Blocks the calling thread (never the window's) at most patienceMs: the question's answer, or
// none when its drive did not answer in time. The question goes on alone then; its late answer
// is dropped.
template <typename R>
std::optional<R> within(std::function<R()> question, int patienceMs = kPatienceMs)
{
    auto answer = std::make_shared<std::optional<R>>();
    if (!VolumeProbe::instance().ask(QString(), [answer, question = std::move(question)] { *answer = question(); }, patienceMs))
        return std::nullopt;
    return *answer;
}

// One question per path, all at once, each on a thread of its own; blocks the calling thread
// (never the window's) at most patienceMs in all. An answer is none where that path's drive
// did not answer in time. With a kind, a path whose earlier question of that kind is still out
// is not asked again (a drive that hangs is not given one stuck thread after another): its
// answer is none at once.
template <typename R>
std::vector<std::optional<R>> each(const QStringList &paths, std::function<R(const QString &)> question,
                                   int patienceMs = kPatienceMs, const QString &kind = QString())
{
    // Shared with the questions: a late one still writes its answer here.
    auto answers = std::make_shared<std::vector<std::optional<R>>>(size_t(paths.size()));
    std::vector<VolumeProbe::Question> questions;
    for (qsizetype i = 0; i < paths.size(); ++i)
        questions.push_back({kind.isEmpty() ? QString() : kind + u'\n' + paths[i],
                             [answers, question, i, path = paths[i]] { (*answers)[size_t(i)] = question(path); }});
    const std::vector<bool> answered = VolumeProbe::instance().askAll(std::move(questions), patienceMs);
    std::vector<std::optional<R>> out(answered.size());
    for (size_t i = 0; i < answered.size(); ++i)
        if (answered[i])
            out[i] = (*answers)[i];
    return out;
}

// Runs work on a thread of its own and hands its result to done on the window's thread, where
// context lives, unless context is gone by then. The work keeps each drive question to within()
// (or is otherwise sure to end): nothing here gives up on it.
template <typename R>
void offMain(QObject *context, std::function<R()> work, std::function<void(R)> done)
{
    Q_ASSERT(context && context->thread() == QCoreApplication::instance()->thread());
    QPointer<QObject> guard(context);
    std::thread([guard, work = std::move(work), done = std::move(done)]() mutable {
        auto result = std::make_shared<R>(work());
        // Not handed over with context: the window's thread may be destroying context right now,
        // and only that thread may read the guard.
        MainThread::post([guard, result, done = std::move(done)] {
            if (guard)
                done(std::move(*result));
        });
    }).detach();
}

} // namespace DriveAsk
