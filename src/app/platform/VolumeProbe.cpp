/*
 * Puts questions to drives on detached threads and bounds how long anyone waits for the answer.
 * start() is the common base: it records the key in m_out, runs the question, frees the key and
 * then calls the asker's follow-up. askAll() blocks on a condition variable until every started
 * question has answered or the patience ends, while look() sets a timer against the answer and
 * reports the first of the two. m_mutex guards m_out; what one call shares with its threads is
 * held by shared pointers, since a thread may outlive the call.
 */
#include "platform/VolumeProbe.h"

#include "platform/MainThread.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <thread>

namespace {

// The probe's signals reach their receivers from the window's thread, whichever thread a question
// ended on: at once there, else handed to it.
void onTheWindowsThread(std::function<void()> tell)
{
    const QCoreApplication *app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread())
        tell();
    else
        MainThread::post(std::move(tell));
}

} // namespace

VolumeProbe &VolumeProbe::instance()
{
    static VolumeProbe *probe = new VolumeProbe;
    return *probe;
}

bool VolumeProbe::start(const QString &key, std::function<void()> question, std::function<void()> after, int patienceMs)
{
    auto token = std::make_shared<int>(0);
    if (!key.isEmpty()) {
        const std::lock_guard lock(m_mutex);
        // Checked and entered under one lock, so two callers can't both start a question under the
        // same key.
        if (m_out.count(key))
            return false;
        m_out[key] = {token, std::chrono::steady_clock::now() + std::chrono::milliseconds(patienceMs)};
    }
    // Detached: a volume that never answers keeps this thread, and only this one.
    std::thread([stray = MainThread::Stray(), this, key, token, question = std::move(question), after = std::move(after)] {
        question();
        // The key is freed before after() runs, so whoever is told of the answer can ask again
        // under it at once.
        if (!key.isEmpty()) {
            const std::lock_guard lock(m_mutex);
            if (const auto it = m_out.find(key); it != m_out.end() && it->second.token == token)
                m_out.erase(it);
        }
        after();
    }).detach();
    return true;
}

bool VolumeProbe::ask(const QString &key, std::function<void()> question, int patienceMs)
{
    return askAll({{key, std::move(question)}}, patienceMs).front();
}

std::vector<bool> VolumeProbe::askAll(std::vector<Question> questions, int patienceMs)
{
    struct Waiting {
        std::mutex mutex;
        std::condition_variable done;
        std::vector<bool> answered;
        qsizetype left = 0;
        bool gaveUp = false;
    };
    auto waiting = std::make_shared<Waiting>();
    waiting->answered.resize(questions.size());
    for (size_t i = 0; i < questions.size(); ++i) {
        // Held while start() takes m_mutex. The new thread lets go of m_mutex before its follow-up
        // takes this one, so the two can't block each other.
        const std::lock_guard lock(waiting->mutex);
        ++waiting->left;
        const bool started = start(questions[i].key, std::move(questions[i].ask), [this, waiting, i] {
            bool late = false;
            {
                const std::lock_guard lock(waiting->mutex);
                waiting->answered[i] = true;
                --waiting->left;
                // Read under the lock that gaveUp is set under, so an answer is either counted in
                // time or reported late, never both.
                late = waiting->gaveUp;
            }
            waiting->done.notify_all();
            if (late)
                onTheWindowsThread([this] { Q_EMIT answeredLate(); });
        }, patienceMs);
        // A refused question has no follow-up to count it down. Of three questions with one
        // refused, left ends at no more than 2, and the refused one's answer stays false.
        if (!started)
            --waiting->left;
    }
    std::unique_lock lock(waiting->mutex);
    // With every question refused left is already 0, so this returns at once and no silence is
    // signalled.
    waiting->done.wait_for(lock, std::chrono::milliseconds(patienceMs), [&] { return waiting->left == 0; });
    waiting->gaveUp = waiting->left > 0;
    const bool silent = waiting->gaveUp;
    // Copied under the lock, as late threads still write to the shared vector.
    std::vector<bool> answered = waiting->answered;
    // Released before the signal, whose receivers may run right here on the window's thread.
    lock.unlock();
    if (silent)
        onTheWindowsThread([this] { Q_EMIT wentSilent(); });
    return answered;
}

bool VolumeProbe::stuck(const QString &key) const
{
    const std::lock_guard lock(m_mutex);
    return m_out.count(key) > 0;
}

std::vector<QString> VolumeProbe::silentPaths() const
{
    const auto now = std::chrono::steady_clock::now();
    std::vector<QString> out;
    const std::lock_guard lock(m_mutex);
    // "exists:/media/A" gives "/media/A"; a key without ":/" is passed over, and a path out under
    // two keys is listed twice.
    for (const auto &[key, q] : m_out)
        if (const qsizetype at = key.indexOf(QLatin1String(":/")); at >= 0 && q.patienceEnds <= now)
            out.push_back(key.mid(at + 1));
    return out;
}

void VolumeProbe::look(const QString &key, std::function<void()> question, QObject *context,
                       std::function<void(bool)> done, int patienceMs)
{
    // Whichever comes first, the answer or the patience's end, is told; the other is not.
    auto told = std::make_shared<std::atomic_bool>(false);
    auto finish = std::make_shared<std::function<void(bool)>>(std::move(done));
    QPointer<QObject> guard(context);
    const auto tell = [told, finish, guard](bool answered) {
        // The exchange lets just one caller through; the result tells each whether its word came
        // first.
        if (told->exchange(true))
            return false;
        // The answer may come on the question's thread while the window's thread destroys context:
        // context is looked at only on the window's thread, where it lives.
        MainThread::post([finish, guard, answered] {
            if (guard)
                (*finish)(answered);
        });
        return true;
    };
    if (!start(key, std::move(question), [this, tell] {
            if (!tell(true))
                onTheWindowsThread([this] { Q_EMIT answeredLate(); });
        }, patienceMs)) {
        // The earlier question still holds the key, so done hears false without a timer and
        // without wentSilent.
        tell(false);
        return;
    }
    // Tied to context: if that is destroyed first, the timer never fires.
    QTimer::singleShot(patienceMs, context, [this, tell] {
        if (tell(false))
            Q_EMIT wentSilent();
    });
}
