#include "TaskClock.h"

#include <QTimer>

#include <chrono>

namespace {

class SystemClock final : public TaskClock {
public:
    double now() const override
    {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }
    void after(int msecs, QObject *context, std::function<void()> task) override
    {
        // QTimer counts on the monotonic clock; a precise one keeps short waits to the millisecond.
        QTimer::singleShot(msecs, Qt::PreciseTimer, context, std::move(task));
    }
};

} // namespace

TaskClock &TaskClock::system()
{
    static SystemClock clock;
    return clock;
}
