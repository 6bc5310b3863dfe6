#pragma once
// A clock the test moves by hand: the tasks waiting on it run as it passes their time, in the
// order they fall due, each with the clock standing at its own time. Its date starts on a day of
// its own (never today's unless given) and moves with it.
#include "TaskClock.h"

#include <QPointer>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <vector>

class HandClock final : public TaskClock {
public:
    explicit HandClock(double start = 1000) : m_start(start), m_now(start) {}
    // One whose date starts at `date`.
    explicit HandClock(const QDateTime &date) : m_date(date), m_start(1000), m_now(1000) {}

    double now() const override { return m_now.load(); }
    QDateTime date() const override
    {
        return m_date.addMSecs(qint64((m_now.load() - m_start) * 1000));
    }
    void after(int msecs, QObject *context, std::function<void()> task) override
    {
        m_waiting.push_back({m_now.load() + msecs / 1000.0, m_order++, context, std::move(task)});
    }

    // Moves on by `seconds`, running each task that falls due on the way.
    void advance(double seconds)
    {
        const double until = m_now.load() + seconds;
        for (;;) {
            const auto next = std::min_element(m_waiting.begin(), m_waiting.end(), [](const Wait &a, const Wait &b) {
                return a.due < b.due || (a.due == b.due && a.order < b.order);
            });
            if (next == m_waiting.end() || next->due > until)
                break;
            Wait due = std::move(*next);
            m_waiting.erase(next);
            m_now = std::max(m_now.load(), due.due);
            if (due.context)
                due.task();
        }
        m_now = until;
    }
    // Tasks still waiting, those called off (their context gone) not counted.
    int waiting() const
    {
        return int(std::count_if(m_waiting.begin(), m_waiting.end(), [](const Wait &w) { return !w.context.isNull(); }));
    }

private:
    struct Wait {
        double due;
        std::uint64_t order;
        QPointer<QObject> context;
        std::function<void()> task;
    };
    const QDateTime m_date{QDate(2025, 5, 17), QTime(9, 30)};
    const double m_start;
    std::atomic<double> m_now;
    std::uint64_t m_order = 0;
    std::vector<Wait> m_waiting;
};

// A clock whose time is what `read` says at each look, from whichever thread looks: for a test
// whose time moves with every reading (a second a look). Nothing waits on it.
class FunctionClock final : public TaskClock {
public:
    explicit FunctionClock(std::function<double()> read) : m_read(std::move(read)) {}

    double now() const override { return m_read(); }
    void after(int, QObject *, std::function<void()>) override {}

private:
    std::function<double()> m_read;
};
