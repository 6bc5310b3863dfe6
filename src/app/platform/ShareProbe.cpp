/*
 * Turns a question that may block into an immediate reply from a table of last answers by key.
 * ask() marks the key's entry as out, then starts a detached thread and a timer; answered() stores
 * what the thread brings back, while overdue() marks the entry silent if the timer comes first.
 * The table has no lock, so worker threads must stay off it.
 */
#include "platform/ShareProbe.h"

#include "platform/MainThread.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <thread>

namespace {
// Whether an answer means something else than the one before: only that wakes the listeners,
// so free space that moves while a share is written to does not.
bool sameMeaning(const QVariant &a, const QVariant &b)
{
    if (a.isValid() != b.isValid())
        return false;
    // A yes turning to no differs, but two valid values of other kinds count as the same.
    if (a.typeId() == QMetaType::Bool || b.typeId() == QMetaType::Bool)
        return a == b;
    return true;
}
} // namespace

ShareProbe &ShareProbe::instance()
{
    static ShareProbe *probe = [] {
        auto *p = new ShareProbe;
        p->m_clock.start();
        return p;
    }();
    return *probe;
}

ShareProbe::Answer ShareProbe::ask(const QString &key, std::function<QVariant()> question)
{
    const QCoreApplication *app = QCoreApplication::instance();
    // Returns before m_entries is touched, which belongs to the application's thread.
    if (!app || QThread::currentThread() != app->thread())
        return {State::answered, question()};
    Entry &e = m_entries[key];
    if (e.out && m_clock.elapsed() - e.askedAt >= kPatienceMs)
        e.silent = true;
    if (e.silent)
        return {State::silent, e.last};
    // A silent entry is still out, so asking again starts no second thread.
    if (!e.out) {
        e.out = true;
        e.askedAt = m_clock.elapsed();
        e.asking = ++m_askings;
        const quint64 asking = e.asking;
        // Detached: a share that never answers keeps this thread, and only this one.
        std::thread([stray = MainThread::Stray(), this, key, asking, question = std::move(question)] {
            const QVariant value = question();
            MainThread::post(this, [this, key, asking, value] { answered(key, asking, value); });
        }).detach();
        QTimer::singleShot(kPatienceMs + 20, this, [this, key, asking] { overdue(key, asking); });
    }
    return {e.answered ? State::answered : State::waiting, e.last};
}

void ShareProbe::answered(const QString &key, quint64 asking, const QVariant &value)
{
    Entry &e = m_entries[key];
    if (e.asking != asking)
        return;
    // Worked out before the flags and last value below are overwritten.
    const bool news = !e.answered || e.silent || !sameMeaning(e.last, value);
    e.out = false;
    e.silent = false;
    e.answered = true;
    e.last = value;
    if (news)
        Q_EMIT changed();
}

void ShareProbe::overdue(const QString &key, quint64 asking)
{
    const auto it = m_entries.find(key);
    // Question 1 answered at 200 ms and question 2 asked at 500: timer 1, at 1020, finds asking 2
    // and leaves it alone.
    if (it == m_entries.end() || !it->out || it->asking != asking || it->silent)
        return;
    it->silent = true;
    Q_EMIT changed();
}
