/*
 * Runs clip inspections on a small shared set of threads and hands their answers back to the GUI
 * thread. A tile's request looks in the cache, then takes one of the loader's slots or waits for
 * one, looks again, and only then sends work to a thread. Its answer is stored, the slot passed on
 * and the requester called, in that order. Duration reads share the slots but leave the cache
 * unchanged. Every path that was given a slot must end in one release(), also when the token was
 * set in between.
 */
#include "PreviewLoader.h"

#include "MediaInspector.h"
#include "platform/MainThread.h"

#include <QPointer>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace {

class MediaClipInspector : public ClipInspector {
public:
    std::optional<Preview> preview(const QString &path, const CancelCheck &isCancelled) override
    {
        auto p = MediaInspector::preview(path, isCancelled);
        if (!p)
            return std::nullopt;
        // A clip that was read but gave no still keeps its info and gets a null image.
        return Preview{p->info, p->image.value_or(QImage())};
    }
    std::optional<double> videoDuration(const QString &path, const CancelCheck &isCancelled) override
    {
        return MediaInspector::videoDuration(path, isCancelled);
    }
};

// Finds a loader by number without keeping it alive: the constructor adds it, the destructor
// removes it. There is no lock, so it may only be touched on the GUI thread.
QHash<quint64, PreviewLoader *> &liveLoaders()
{
    static QHash<quint64, PreviewLoader *> loaders;
    return loaders;
}

// The inspection threads, shared by every loader for the life of the process. Jobs reach them
// through one mutex-guarded queue; each job ends by handing its answer to the GUI thread.
class Workers {
public:
    using Answer = std::function<void()>;
    using Job = std::function<Answer()>;
    static constexpr int kThreads = 4;   // two loaders' slots: a closing sheet's and a new one's

    static Workers &instance()
    {
        static Workers workers;
        return workers;
    }

    // Wakes all waiters because serve() and waitForIdle() share one condition variable: a single
    // wake-up could go to a thread waiting for idle and leave the job lying in the queue.
    void run(Job job)
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(job));
        m_changed.notify_all();
    }

    // A job leaves the queue and enters m_busy under one hold of the lock, so it can't be missed
    // between the two.
    void waitForIdle()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_jobs.empty() && m_busy == 0; });
    }

    // Jobs not yet started are dropped, running ones are waited for. The inner block frees the
    // lock before the joins, since a worker needs it to see m_stopping and return.
    ~Workers()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
            m_jobs.clear();
            m_changed.notify_all();
        }
        for (std::thread &t : m_threads)
            t.join();
    }

private:
    Workers()
    {
        for (int i = 0; i < kThreads; ++i)
            m_threads.emplace_back([this] { serve(); });
    }

    void serve()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
            if (m_stopping)
                return;
            Job job = std::move(m_jobs.front());
            m_jobs.pop_front();
            ++m_busy;
            lock.unlock();
            // The inspection runs inside job(), without the lock, so other workers can take jobs
            // meanwhile. Posting comes before m_busy goes down; that is why an idle pool means the
            // answers have been posted.
            MainThread::post(job());
            job = nullptr;   // its captures go here, not under the lock
            lock.lock();
            --m_busy;
            m_changed.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Job> m_jobs;
    int m_busy = 0;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};

} // namespace

std::shared_ptr<ClipInspector> mediaClipInspector() { return std::make_shared<MediaClipInspector>(); }

PreviewLoader::PreviewLoader(std::shared_ptr<ClipInspector> inspector, QObject *parent)
    : QObject(parent), m_inspector(std::move(inspector))
{
    // Numbers start at 1 and are not reused, so an image URL left over from a closed loader can't
    // reach a newer one.
    static quint64 next = 0;
    m_number = ++next;
    liveLoaders().insert(m_number, this);
}

PreviewLoader::~PreviewLoader() { liveLoaders().remove(m_number); }

PreviewLoader *PreviewLoader::byNumber(quint64 number) { return liveLoaders().value(number); }

void PreviewLoader::waitForWorkers() { Workers::instance().waitForIdle(); }

template<class T>
void PreviewLoader::offThread(std::function<T()> work, std::function<void(T)> back)
{
    // The worker holds only its own captures; the answer is dropped on the GUI thread if this
    // loader has gone by then. `back` travels inside the answer, so it is destroyed there too.
    QPointer<PreviewLoader> self(this);
    // work() runs while the inner lambda is being built, which is still on the worker; only the
    // inner body runs on the GUI thread. The loader is tested there, on its own thread, so it
    // can't go between the test and the call.
    Workers::instance().run([work = std::move(work), back = std::move(back), self = std::move(self)]() mutable {
        return Workers::Answer([self = std::move(self), back = std::move(back), value = work()]() mutable {
            if (self)
                back(std::move(value));
        });
    });
}

// Calls resume before returning when the answer is known at once, otherwise keeps it in the queue.
// With two tiles and one duration read waiting, a new tile goes in third, ahead of the read, and a
// new read goes last.
void PreviewLoader::acquire(bool visible, const Token &token, std::function<void(bool)> resume)
{
    if (*token) {
        resume(false);
        return;
    }
    if (m_active < kSlots) {
        ++m_active;
        resume(true);
        return;
    }
    // Tiles are served in the order they asked, all before any waiting duration read.
    auto at = m_waiting.end();
    if (visible)
        at = std::find_if(m_waiting.begin(), m_waiting.end(), [](const Waiter &w) { return !w.visible; });
    m_waiting.insert(at, Waiter{visible, token, std::move(resume)});
}

// When someone waits, m_active stays as it is because the slot only changes hands.
void PreviewLoader::release()
{
    if (m_waiting.empty()) {
        --m_active;
        return;
    }
    // The slot passes straight on; a waiter cancelled meanwhile sees its token and gives it back.
    Waiter next = std::move(m_waiting.front());
    // Taken off the queue before resume runs, because resume may call release() again and must
    // find the next waiter in front.
    m_waiting.pop_front();
    next.resume(true);
}

void PreviewLoader::cancel(const Token &token)
{
    // The exchange lets only the first cancel of a token queue the clean-up. As that call is
    // queued, no resume runs inside the canceller, which may be in its destructor.
    if (!token || token->exchange(true))
        return;
    QMetaObject::invokeMethod(this, &PreviewLoader::dropCancelledWaiters, Qt::QueuedConnection);
}

void PreviewLoader::dropCancelledWaiters()
{
    // Cancelled waiters are moved out first and called afterwards, since a resume that changed
    // m_waiting would break the loop's iterator. They held no slot, so a false answer must not be
    // followed by release().
    std::vector<Waiter> gone;
    for (auto it = m_waiting.begin(); it != m_waiting.end();) {
        if (*it->token) {
            gone.push_back(std::move(*it));
            it = m_waiting.erase(it);
        } else {
            ++it;
        }
    }
    for (Waiter &w : gone)
        w.resume(false);
}

QList<bool> PreviewLoader::waiting() const
{
    QList<bool> kinds;
    for (const Waiter &w : m_waiting)
        kinds.append(w.visible);
    return kinds;
}

PreviewLoader::ResultPtr PreviewLoader::cached(const QString &path)
{
    auto it = m_cache.find(path);
    if (it == m_cache.end())
        return nullptr;
    // A lookup counts as a use. Splicing moves the list node without invalidating the iterator
    // kept in the entry.
    m_uses.splice(m_uses.begin(), m_uses, it->use);
    return it->result;
}

void PreviewLoader::store(const QString &path, ResultPtr result)
{
    // A 320×180 still at 4 bytes a pixel costs 1280 × 180 = 230400 bytes, so 180 of them stay
    // under kMaxCost and the entry limit bites first. A result without a still costs 0 and is
    // bounded by the entry count alone.
    const qint64 cost = result->image.isNull() ? 0 : qint64(result->image.bytesPerLine()) * result->image.height();
    if (cost > kMaxCost)
        return;   // would push out everything else and still not fit
    // The old entry's cost and list node go with it; m_uses must hold each cached path exactly
    // once.
    if (auto old = m_cache.find(path); old != m_cache.end()) {
        m_cost -= old->cost;
        m_uses.erase(old->use);
        m_cache.erase(old);
    }
    m_uses.push_front(path);
    m_cache.insert(path, Entry{std::move(result), cost, m_uses.begin()});
    m_cost += cost;
    // Both limits hold: the least recently used entries go first.
    while (m_cache.size() > kMaxEntries || m_cost > kMaxCost) {
        // The new entry survives this loop: it is in front, and alone it fits both limits.
        auto victim = m_cache.find(m_uses.back());
        m_cost -= victim->cost;
        m_cache.erase(victim);
        m_uses.pop_back();
    }
}

void PreviewLoader::preview(const QString &path, const Token &token, std::function<void(ResultPtr)> done)
{
    if (ResultPtr hit = cached(path)) {
        if (!*token)
            done(hit);
        return;
    }
    acquire(true, token, [this, path, token, done = std::move(done)](bool admitted) mutable {
        if (!admitted)
            return;
        // A slot can be handed to a request cancelled while it waited, so it is given back here.
        if (*token) {
            release();
            return;
        }
        // Another request may have inspected this clip while this one waited.
        if (ResultPtr hit = cached(path)) {
            release();
            done(hit);
            return;
        }
        // The work shares ownership of the inspector and doesn't touch the loader, so it can
        // finish after the loader has gone.
        std::function<std::optional<ClipInspector::Preview>()> work = [inspector = m_inspector, path, token] {
            return inspector->preview(path, [token] { return token->load(); });
        };
        offThread(std::move(work), std::function<void(std::optional<ClipInspector::Preview>)>(
                                       [this, path, token, done = std::move(done)](std::optional<ClipInspector::Preview> p) {
                                           // Nothing is cached after a cancel: an empty answer may
                                           // then only mean that the inspection stopped early.
                                           if (*token) {
                                               release();
                                               return;
                                           }
                                           // A failed inspection is cached as well, without info,
                                           // so the clip isn't inspected again while the entry
                                           // lasts.
                                           auto result = std::make_shared<Result>();
                                           if (p) {
                                               result->info = std::move(p->info);
                                               result->image = std::move(p->image);
                                           }
                                           // Stored before the slot is released: release() may at
                                           // once resume a request for the same path, which then
                                           // finds the answer in the cache.
                                           store(path, result);
                                           release();
                                           done(result);
                                       }));
    });
}

void PreviewLoader::duration(const QString &path, const Token &token, std::function<void(std::optional<double>)> done)
{
    // Unlike a tile, a duration read takes a slot before it looks at the cache.
    acquire(false, token, [this, path, token, done = std::move(done)](bool admitted) mutable {
        if (!admitted)
            return;
        if (*token) {
            release();
            return;
        }
        // A cached result without a duration doesn't count as a hit; the duration is then read on
        // its own.
        if (ResultPtr hit = cached(path); hit && hit->info && hit->info->duration) {
            release();
            done(hit->info->duration);
            return;
        }
        std::function<std::optional<double>()> work = [inspector = m_inspector, path, token] {
            return inspector->videoDuration(path, [token] { return token->load(); });
        };
        offThread(std::move(work), std::function<void(std::optional<double>)>([this, token, done = std::move(done)](std::optional<double> d) {
                      // The slot goes back before the token is looked at, so a cancelled read
                      // frees it too.
                      release();
                      if (!*token)
                          done(d);
                  }));
    });
}

QString clipFormat(const std::optional<ClipInfo> &info)
{
    if (!info)
        return QStringLiteral("—");
    QStringList parts;
    // The size needs both numbers; with only one known it is left out and the frame rate stands
    // alone.
    if (info->width && info->height)
        parts << QStringLiteral("%1×%2").arg(*info->width).arg(*info->height);
    if (info->fps)
        parts << Fmt::fps(*info->fps) + QStringLiteral(" FPS");
    return parts.isEmpty() ? QStringLiteral("—") : parts.join(QStringLiteral(" · "));
}
