#pragma once
// Questions to drives, asked off the window's thread. A drive whose filesystem stops answering
// (a FUSE daemon that hangs, a dead share) holds the one thread that asked it, in the kernel,
// for as long as it keeps silent: each question therefore runs on a thread of its own that
// nobody waits for beyond the patience, and its answer comes back on the asker's thread.
#include <QMetaObject>
#include <QObject>
#include <QStringList>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace DriveAsk {

// How long a drive may take before it is taken as not answering.
inline constexpr int kPatienceMs = 2000;

// Blocks the calling thread (never the window's) at most patienceMs: the question's answer, or
// none when its drive did not answer in time. The question goes on alone then; its late answer
// is dropped.
template <typename R>
std::optional<R> within(std::function<R()> question, int patienceMs = kPatienceMs)
{
    struct Shared {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<R> answer;
    };
    auto shared = std::make_shared<Shared>();
    std::thread([shared, question = std::move(question)] {
        R answer = question();
        {
            const std::lock_guard lock(shared->mutex);
            shared->answer = std::move(answer);
        }
        shared->done.notify_all();
    }).detach();
    std::unique_lock lock(shared->mutex);
    shared->done.wait_for(lock, std::chrono::milliseconds(patienceMs), [&] { return shared->answer.has_value(); });
    return shared->answer;
}

// The questions still out under a kind (each()'s), so that a drive that hangs is not asked
// the same again and again, a thread stuck each time.
class Outstanding {
public:
    static bool take(const QString &key)
    {
        const std::lock_guard lock(mutex());
        return keys().insert(key).second;
    }
    static void give(const QString &key)
    {
        const std::lock_guard lock(mutex());
        keys().erase(key);
    }

private:
    static std::mutex &mutex()
    {
        static std::mutex m;
        return m;
    }
    static std::set<QString> &keys()
    {
        static std::set<QString> k;
        return k;
    }
};

// One question per path, all at once, each on a thread of its own; blocks the calling thread
// (never the window's) at most patienceMs in all. An answer is none where that path's drive
// did not answer in time. With a kind, a path whose earlier question of that kind is still out
// is not asked again: its answer is none at once.
template <typename R>
std::vector<std::optional<R>> each(const QStringList &paths, std::function<R(const QString &)> question,
                                   int patienceMs = kPatienceMs, const QString &kind = QString())
{
    struct Shared {
        std::mutex mutex;
        std::condition_variable done;
        std::vector<std::optional<R>> answers;
        qsizetype left = 0;
    };
    auto shared = std::make_shared<Shared>();
    shared->answers.resize(size_t(paths.size()));
    shared->left = paths.size();
    for (qsizetype i = 0; i < paths.size(); ++i) {
        const QString key = kind.isEmpty() ? QString() : kind + u'\n' + paths[i];
        if (!key.isEmpty() && !Outstanding::take(key)) {
            const std::lock_guard lock(shared->mutex);
            --shared->left;
            continue;
        }
        std::thread([shared, question, i, path = paths[i], key] {
            R answer = question(path);
            if (!key.isEmpty())
                Outstanding::give(key);
            {
                const std::lock_guard lock(shared->mutex);
                shared->answers[size_t(i)] = std::move(answer);
                --shared->left;
            }
            shared->done.notify_all();
        }).detach();
    }
    std::unique_lock lock(shared->mutex);
    shared->done.wait_for(lock, std::chrono::milliseconds(patienceMs), [&] { return shared->left == 0; });
    return shared->answers;
}

// Runs work on a thread of its own and hands its result to done on context's thread, unless
// context is gone by then. The work keeps each drive question to within() (or is otherwise
// sure to end): nothing here gives up on it.
template <typename R>
void offMain(QObject *context, std::function<R()> work, std::function<void(R)> done)
{
    QPointer<QObject> guard(context);
    std::thread([guard, work = std::move(work), done = std::move(done)]() mutable {
        auto result = std::make_shared<R>(work());
        if (QObject *target = guard.data())
            QMetaObject::invokeMethod(target, [guard, result, done = std::move(done)] {
                if (guard)
                    done(std::move(*result));
            }, Qt::QueuedConnection);
    }).detach();
}

} // namespace DriveAsk
