#include "MainThread.h"

#include <QCoreApplication>
#include <QDebug>
#include <QEvent>
#include <QPointer>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace {

// Answers on their way to the main thread. A poster adds its work under the mutex and, when
// the box was empty, posts one wake-up event while still holding it; the main thread takes the
// whole box under the same mutex.
class Mailbox : public QObject {
public:
    static Mailbox &instance()
    {
        // Never destroyed: threads may still post while the process ends.
        static Mailbox *box = new Mailbox;
        return *box;
    }

    void post(std::function<void()> f)
    {
        std::lock_guard lock(m_mutex);
        m_work.push_back(std::move(f));
        if (m_work.size() == 1 && QCoreApplication::instance())
            QCoreApplication::postEvent(this, new QEvent(kDeliver));
    }

protected:
    // Only our wake-ups come here. The event is not even looked at before the lock: taking it
    // is what orders the poster's making of the event before its use and deletion here.
    void customEvent(QEvent *) override
    {
        std::vector<std::function<void()>> due;
        {
            std::lock_guard lock(m_mutex);
            due.swap(m_work);
        }
        for (std::function<void()> &f : due)
            f();
    }

private:
    Mailbox()
    {
        // The first post may come from a worker: the box belongs to the main thread all the same.
        if (QCoreApplication *app = QCoreApplication::instance(); app && thread() != app->thread())
            moveToThread(app->thread());
    }

    static constexpr auto kDeliver = QEvent::Type(QEvent::User + 1);
    std::mutex m_mutex;
    std::vector<std::function<void()>> m_work;
};

// The pools freeWhenDone let go whose work is still under way. Never destroyed: the threads
// that count down may outlive every static object.
struct Leftovers {
    std::mutex mutex;
    std::condition_variable settled;
    int held = 0;
    int strays = 0;

    static Leftovers &instance()
    {
        static Leftovers *left = new Leftovers;
        return *left;
    }
};

} // namespace

namespace MainThread {

void post(std::function<void()> f) { Mailbox::instance().post(std::move(f)); }

void post(QObject *context, std::function<void()> f)
{
    post([guard = QPointer<QObject>(context), f = std::move(f)] {
        if (guard)
            f();
    });
}

void freeWhenDone(std::unique_ptr<QThreadPool> pool)
{
    if (!pool || pool->waitForDone(0))
        return;
    Leftovers &leftovers = Leftovers::instance();
    {
        const std::lock_guard lock(leftovers.mutex);
        ++leftovers.held;
    }
    std::thread([left = pool.release(), &leftovers] {
        left->waitForDone();
        post([left] { delete left; });
        {
            const std::lock_guard lock(leftovers.mutex);
            --leftovers.held;
        }
        leftovers.settled.notify_all();
    }).detach();
}

Stray::Stray()
{
    Leftovers &leftovers = Leftovers::instance();
    const std::lock_guard lock(leftovers.mutex);
    ++leftovers.strays;
}

Stray::Stray(Stray &&other) noexcept : m_counted(std::exchange(other.m_counted, false)) {}

Stray::~Stray()
{
    if (!m_counted)
        return;
    Leftovers &leftovers = Leftovers::instance();
    const std::lock_guard lock(leftovers.mutex);
    --leftovers.strays;
}

int settleLeftovers(int status, int patienceMs)
{
    Leftovers &leftovers = Leftovers::instance();
    std::unique_lock lock(leftovers.mutex);
    if (leftovers.settled.wait_for(lock, std::chrono::milliseconds(patienceMs), [&] { return leftovers.held == 0; })
        && leftovers.strays == 0)
        return status;
    const int held = leftovers.held, strays = leftovers.strays;
    lock.unlock();
    // The one trace of an end that skips every destructor: a run that ends this way should be
    // traceable to the drive or share that held it.
    qWarning("ending at once with status %d, leaving behind %d pool(s) still at work and %d stray question(s) unanswered",
             status, held, strays);
    std::fflush(nullptr);
    std::_Exit(status);
}

void afterAFrame(QObject *context, std::function<void()> step)
{
    constexpr int kFrameMs = 16;
    QTimer::singleShot(kFrameMs, Qt::PreciseTimer, context, std::move(step));
}

} // namespace MainThread
