#include "Passwords.h"

#include "FrontThread.h"
#include "Store.h"

#include <QElapsedTimer>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>
#include <utility>

#include <sys/resource.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

constexpr int kMinLength = 8;  // characters
// Password work waits at most about this long for its thread: a team signing in at once on a small
// machine waits its turn, a flood is told to come back.
constexpr qint64 kMaxHashWaitUs = 2500 * 1000;
// What one password costs before the first is timed on this machine (a slow one's).
constexpr qint64 kFirstHashGuessUs = 250 * 1000;
// How long it takes a measure's excess over the idle cost to count for half.
constexpr qint64 kHashCostHalfLifeMs = 2000;
// Wrong passwords are counted over a day.
constexpr qint64 kWrongWindowMs = 24 * 3600LL * 1000;
constexpr qint64 kMaxLoginLock = 15 * 60 * 1000;

// This thread's work gives way to the server's others: a nice value a few steps up, for this
// thread alone (Linux takes a thread's id for a process's here). Not the last step: on a machine
// busy with other programs' work the passwords would then wait for all of it.
void yieldToOthers()
{
    thread_local bool done = false;
    if (!std::exchange(done, true))
        ::setpriority(PRIO_PROCESS, id_t(::gettid()), 5);
}

// The lock after the n-th wrong password past the free ones: 1 s, 2 s, 4 s, … up to 15 minutes.
qint64 loginLock(int past)
{
    return std::min<qint64>(1000LL << std::min(past, 20), kMaxLoginLock);
}

} // namespace

Passwords::Passwords(QObject *context, Clock steadyClock)
    : m_context(context), m_steadyClock(steadyClock), m_hashPool(std::make_unique<QThreadPool>())
{
    // Password work on every core, each thread below everything else in the system's eyes: the
    // event loop and the database threads go first whenever they have work, and a small machine's
    // two cores both check passwords while they have none.
    m_hashPool->setMaxThreadCount(std::max(1, QThread::idealThreadCount()));
    m_hashCost.lastUs = kFirstHashGuessUs;
    // Timed once now, off the event loop, so that the queue's bound is this machine's from the first
    // sign-in on.
    m_hashPool->start([this] {
        yieldToOthers();
        QElapsedTimer took;
        took.start();
        Secrets::spendPasswordCheck(u"a password of the usual length"_s);
        Secrets::releaseThreadState();
        measuredHash(took.nsecsElapsed() / 1000, true);
    });
}

Passwords::~Passwords()
{
    m_hashPool.reset();
}

bool Passwords::longEnough(const QString &password)
{
    return password.toUcs4().size() >= kMinLength;
}

bool Passwords::hash(const Request &r, const QString &password, std::function<void(const Secrets::PasswordDigest &)> then)
{
    auto digest = std::make_shared<Secrets::PasswordDigest>();
    return offLoop(r, [digest, password] { *digest = Secrets::hashPassword(password); },
                   [digest, then = std::move(then)] { then(*digest); });
}

bool Passwords::check(const Request &r, const QString &password, std::optional<Secrets::PasswordDigest> stored,
                      std::function<void(bool matched)> then)
{
    auto matched = std::make_shared<bool>(false);
    return offLoop(
        r,
        [stored = std::move(stored), password, matched] {
            if (stored)
                *matched = Secrets::checkPassword(password, *stored);
            else
                Secrets::spendPasswordCheck(password);
        },
        [matched, then = std::move(then)] { then(*matched); });
}

void Passwords::countWrong(Store &store, const QString &key, int free, qint64 now)
{
    const int n = store.countHit(key, now, kWrongWindowMs);
    if (n >= free)
        store.lockCounter(key, now + loginLock(n - free));
}

void Passwords::setCost(qint64 us)
{
    const std::lock_guard hold(m_hashCost.lock);
    m_hashCost.lastUs = us;
    m_hashCost.guessed = false;
    m_hashCost.lastAtMs = m_steadyClock();
}

qint64 Passwords::hashCostUs()
{
    const std::lock_guard hold(m_hashCost.lock);
    const HashCost &c = m_hashCost;
    if (c.idleUs <= 0 || c.lastUs <= c.idleUs)
        return c.lastUs;
    const double age = double(std::max<qint64>(0, m_steadyClock() - c.lastAtMs));
    return c.idleUs + qint64(double(c.lastUs - c.idleUs) * std::exp2(-age / double(kHashCostHalfLifeMs)));
}

void Passwords::setExtraWork(qint64 ms)
{
    m_extraHashMs = ms;
}

void Passwords::measuredHash(qint64 us, bool atStart)
{
    const qint64 before = hashCostUs();
    const std::lock_guard hold(m_hashCost.lock);
    HashCost &c = m_hashCost;
    c.idleUs = c.idleUs <= 0 ? us : std::min(c.idleUs, us);
    if (atStart && !c.guessed)
        return;
    // The timing at start replaces the guess; sign-ins move the figure an eighth of the way.
    c.lastUs = atStart ? us : (7 * before + us) / 8;
    c.guessed = false;
    c.lastAtMs = m_steadyClock();
}

bool Passwords::offLoop(const Request &r, std::function<void()> work, std::function<void()> then)
{
    // A queue bounded by how long it would keep this one waiting, the work ahead of it shared by
    // the threads: a flood of password work is refused rather than making everyone wait.
    // Work a free thread takes at once is never refused: it is also what keeps the estimate this
    // machine's as it is now, so a busy spell (one slow measure, at the start or later) can't
    // leave every sign-in refused after the machine is idle again.
    const int ahead = m_hashQueued.fetch_add(1);
    const int threads = m_hashPool->maxThreadCount();
    if (ahead >= threads && (ahead / threads + 1) * hashCostUs() > kMaxHashWaitUs) {
        --m_hashQueued;
        return false;
    }
    const std::shared_ptr<Request::OwnWork> own = r.ownWork;
    if (own)
        own->since = Store::steadyNow();
    m_hashPool->start([this, gone = r.gone, own, work = std::move(work), then = std::move(then), context = m_context]() mutable {
        // The client that asked has gone: its work is dropped.
        const bool dropped = gone && gone->load();
        if (!dropped) {
            yieldToOthers();
            QElapsedTimer took;
            took.start();
            work();
            Secrets::releaseThreadState();
            if (const qint64 extraMs = m_extraHashMs.load(); extraMs > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(extraMs));
            // What the next ones will wait for, as this machine runs now (other work on its cores included).
            measuredHash(took.nsecsElapsed() / 1000);
        }
        --m_hashQueued;
        // `then` moves to the event loop's side whole, so its reply is never released here.
        FrontThread::post(context, [dropped, own, then = std::move(then)] {
            if (own && own->since >= 0)
                own->tookMs += Store::steadyNow() - std::exchange(own->since, -1);
            if (!dropped)
                then();
        });
    });
    return true;
}
