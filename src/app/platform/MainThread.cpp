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
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace {

// Answers on their way to the main thread. A poster adds its work under the mutex and, when no
// wake-up is on its way, posts one while still holding it. The main thread takes the answers one
// by one under the same mutex, in the order posted, for at most a slice of a frame per turn: what
// is left waits behind a fresh wake-up, so input, timers and the window's next frame come first,
// as they would between queued calls posted one by one.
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
        if (!m_wakeUpOnItsWay && QCoreApplication::instance()) {
            m_wakeUpOnItsWay = true;
            QCoreApplication::postEvent(this, new QEvent(kDeliver));
        }
    }

protected:
    // Only our wake-ups come here. The event is not even looked at before the lock: taking it
    // is what orders the poster's making of the event before its use and deletion here.
    // This wake-up is taken from here on: a post meanwhile sends a new one, which an event loop an
    // answer runs may deliver too, each answer still taken in its turn.
    void customEvent(QEvent *) override
    {
        const auto turnEnds = std::chrono::steady_clock::now() + kSlice;
        {
            std::lock_guard lock(m_mutex);
            m_wakeUpOnItsWay = false;
        }
        for (;;) {
            std::function<void()> f;
            {
                std::lock_guard lock(m_mutex);
                if (m_work.empty())
                    return;
                if (std::chrono::steady_clock::now() >= turnEnds) {
                    if (!std::exchange(m_wakeUpOnItsWay, true))
                        QCoreApplication::postEvent(this, new QEvent(kDeliver));
                    return;
                }
                f = std::move(m_work.front());
                m_work.pop_front();
            }
            f();
        }
    }

private:
    Mailbox()
    {
        // The first post may come from a worker: the box belongs to the main thread all the same.
        if (QCoreApplication *app = QCoreApplication::instance(); app && thread() != app->thread())
            moveToThread(app->thread());
    }

    static constexpr auto kDeliver = QEvent::Type(QEvent::User + 1);
    // A quarter of a frame: one answer may take longer, but answers waiting together never
    // add up to a held frame.
    static constexpr auto kSlice = std::chrono::milliseconds(4);
    std::mutex m_mutex;
    std::deque<std::function<void()>> m_work;
    bool m_wakeUpOnItsWay = false;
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
