#pragma once
// A watchdog on the main thread: a timer there ticks every 20 ms, and a thread of its own keeps
// the longest time the main thread went without a tick. Should a stretch reach rescueMs, the
// rescue runs once (say, a stopped FUSE daemon is woken), so that a test whose main thread is
// stuck on a drive fails instead of hanging.
//
//   MainThreadWatch watch([&] { ::kill(daemon, SIGCONT); });
//   ... act, wait for conditions ...
//   EXPECT_LT(watch.longestMs(), 1000);
#include <QDateTime>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>

class MainThreadWatch {
public:
    explicit MainThreadWatch(std::function<void()> rescue = {}, qint64 rescueMs = 5000)
        : m_rescue(std::move(rescue)), m_rescueMs(rescueMs)
    {
        QObject::connect(&m_tick, &QTimer::timeout, [this] { m_last = QDateTime::currentMSecsSinceEpoch(); });
        m_tick.start(20);
        m_dog = std::thread([this] {
            while (!m_done) {
                QThread::msleep(10);
                const qint64 gap = QDateTime::currentMSecsSinceEpoch() - m_last;
                m_longest = std::max(m_longest.load(), gap);
                if (gap > m_rescueMs && m_rescue && !m_rescued.exchange(true))
                    m_rescue();
            }
        });
    }
    ~MainThreadWatch()
    {
        m_done = true;
        m_dog.join();
    }
    MainThreadWatch(const MainThreadWatch &) = delete;
    MainThreadWatch &operator=(const MainThreadWatch &) = delete;

    // The longest stretch without a tick so far, in ms (the timer's own 20 ms included).
    qint64 longestMs() const { return m_longest; }
    bool rescued() const { return m_rescued; }
    // Starts measuring afresh from now.
    void restart()
    {
        m_last = QDateTime::currentMSecsSinceEpoch();
        m_longest = 0;
    }

private:
    std::function<void()> m_rescue;
    const qint64 m_rescueMs;
    QTimer m_tick;
    std::atomic<qint64> m_last{QDateTime::currentMSecsSinceEpoch()};
    std::atomic<qint64> m_longest{0};
    std::atomic<bool> m_done{false}, m_rescued{false};
    std::thread m_dog;
};
