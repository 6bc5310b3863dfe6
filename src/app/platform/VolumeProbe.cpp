#include "platform/VolumeProbe.h"

#include <QCoreApplication>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <thread>

struct VolumeProbe::Pending {
    std::mutex mutex;
    std::condition_variable done;
    bool answered = false;
    bool abandoned = false;   // the caller stopped waiting
};

VolumeProbe &VolumeProbe::instance()
{
    static VolumeProbe *probe = new VolumeProbe;
    return *probe;
}

bool VolumeProbe::ask(const QString &key, std::function<void()> question, int patienceMs)
{
    auto pending = std::make_shared<Pending>();
    {
        const std::lock_guard lock(m_mutex);
        if (m_out.count(key))
            return false;
        m_out[key] = pending;
    }
    // Detached: a volume that never answers keeps this thread, and only this one.
    std::thread([this, key, pending, question = std::move(question)] {
        question();
        {
            const std::lock_guard lock(m_mutex);
            if (const auto it = m_out.find(key); it != m_out.end() && it->second == pending)
                m_out.erase(it);
        }
        bool late = false;
        {
            const std::lock_guard lock(pending->mutex);
            pending->answered = true;
            late = pending->abandoned;
        }
        pending->done.notify_all();
        if (late)
            Q_EMIT answeredLate();
    }).detach();
    std::unique_lock lock(pending->mutex);
    if (pending->done.wait_for(lock, std::chrono::milliseconds(patienceMs), [&] { return pending->answered; }))
        return true;
    pending->abandoned = true;
    return false;
}

bool VolumeProbe::stuck(const QString &key) const
{
    const std::lock_guard lock(m_mutex);
    return m_out.count(key) > 0;
}

void VolumeProbe::look(const QString &key, std::function<void()> question, QObject *context,
                       std::function<void(bool)> done, int patienceMs)
{
    // Whichever comes first, the answer or the patience's end, is told; the other is not.
    struct Told {
        std::atomic_bool told = false;
        std::atomic_bool late = false;
    };
    auto told = std::make_shared<Told>();
    auto finish = std::make_shared<std::function<void(bool)>>(std::move(done));
    QPointer<QObject> guard(context);
    const auto tell = [told, finish, guard](bool answered) {
        if (told->told.exchange(true))
            return false;
        QMetaObject::invokeMethod(
            guard.data() ? guard.data() : QCoreApplication::instance(),
            [finish, guard, answered] {
                if (guard)
                    (*finish)(answered);
            },
            Qt::QueuedConnection);
        return true;
    };
    auto pending = std::make_shared<Pending>();
    {
        const std::lock_guard lock(m_mutex);
        if (m_out.count(key)) {
            tell(false);
            return;
        }
        m_out[key] = pending;
    }
    // Detached: a volume that never answers keeps this thread, and only this one.
    std::thread([this, key, pending, tell, question = std::move(question)] {
        question();
        {
            const std::lock_guard lock(m_mutex);
            if (const auto it = m_out.find(key); it != m_out.end() && it->second == pending)
                m_out.erase(it);
        }
        if (!tell(true))
            Q_EMIT answeredLate();
    }).detach();
    QTimer::singleShot(patienceMs, context, [tell] { tell(false); });
}
