#pragma once
// Seconds of monotonic time and tasks run once some of it has passed: the system's uptime and
// timers, or a clock a test moves by hand. Copies, verifications and countdowns read and wait on
// the one they are given; now() and date() are read from any thread.
#include <QDateTime>
#include <QObject>

#include <functional>

class TaskClock {
public:
    virtual ~TaskClock() = default;
    // Seconds of monotonic uptime.
    virtual double now() const = 0;
    // Runs `task` on context's thread once `msecs` have passed, unless context is gone first:
    // deleting the context calls the task off.
    virtual void after(int msecs, QObject *context, std::function<void()> task) = 0;
    // The local date and time a countdown is shown ending at and a copy is stamped with: the
    // system's, unless the clock is one a test moves.
    virtual QDateTime date() const { return QDateTime::currentDateTime(); }

    // The system's: steady uptime and precise timers.
    static TaskClock &system();
};
