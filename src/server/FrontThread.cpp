#include "FrontThread.h"

#include <QCoreApplication>
#include <QEvent>

#include <deque>
#include <mutex>

namespace {

struct Handed {
    QPointer<QObject> context;
    std::function<void()> work;
};

// Lives on the application's thread and is never destroyed: a pool's thread may still hand
// work over while the process ends.
class Line : public QObject {
public:
    static Line &front()
    {
        static Line *line = new Line;
        return *line;
    }

    void add(Handed handed)
    {
        const std::lock_guard lock(m_mutex);
        const bool wasEmpty = m_waiting.empty();
        m_waiting.push_back(std::move(handed));
        if (wasEmpty && QCoreApplication::instance())
            QCoreApplication::postEvent(this, new QEvent(kWake));
    }

protected:
    // Only the line's own wake-ups come here, each once the line had been empty.
    void customEvent(QEvent *) override
    {
        std::deque<Handed> now;
        {
            const std::lock_guard lock(m_mutex);
            now.swap(m_waiting);
        }
        while (!now.empty()) {
            const Handed handed = std::move(now.front());
            now.pop_front();
            if (handed.context)
                handed.work();
        }
    }

private:
    Line()
    {
        if (const QCoreApplication *app = QCoreApplication::instance())
            moveToThread(app->thread());
    }

    static constexpr auto kWake = QEvent::Type(QEvent::User + 7);
    std::mutex m_mutex;
    std::deque<Handed> m_waiting;
};

} // namespace

namespace FrontThread {

void post(QPointer<QObject> context, std::function<void()> f) { Line::front().add({std::move(context), std::move(f)}); }

} // namespace FrontThread
