#pragma once
// Frames of a window while the main thread works, for the benchmarks that draw views:
// FrameWatch redraws the window back to back and keeps the time between two finished frames
// (a long one means the main thread was held); DrawTimes keeps how long each frame took to
// draw; Heartbeat keeps the longest stretch a timer on the main thread went without a tick;
// frameBenchMain() is the main() of such a benchmark: offscreen unless told otherwise,
// software drawing, the application's view types registered.
#include "ViewTypes.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <vector>

// CPU time of the calling thread, in ms.
inline double threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

class FrameWatch {
public:
    explicit FrameWatch(QQuickWindow *window) : m_window(window)
    {
        m_sync = QObject::connect(window, &QQuickWindow::beforeSynchronizing, window,
                                  [this] { m_drawStart = m_clock.nsecsElapsed(); }, Qt::DirectConnection);
        m_swap = QObject::connect(window, &QQuickWindow::frameSwapped, window, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            if (m_last >= 0) {
                gaps.push_back(double(now - m_last) / 1e6);
                outside.push_back(double(std::max<qint64>(0, m_drawStart - m_last)) / 1e6);
            }
            m_last = now;
            m_window->update();
        });
        m_clock.start();
        m_window->update();
    }
    ~FrameWatch()
    {
        QObject::disconnect(m_sync);
        QObject::disconnect(m_swap);
    }
    FrameWatch(const FrameWatch &) = delete;
    FrameWatch &operator=(const FrameWatch &) = delete;

    // Starts over from the next frame.
    void reset()
    {
        gaps.clear();
        outside.clear();
        m_last = -1;
        m_window->update();
    }
    double longestMs() const { return gaps.empty() ? 0 : *std::max_element(gaps.begin(), gaps.end()); }
    int framesOver16ms() const { return int(std::count_if(gaps.begin(), gaps.end(), [](double g) { return g > 16; })); }

    // Every time between two finished frames, and the part of it spent outside drawing (the
    // main thread's other work, and waiting for the CPU), in ms.
    std::vector<double> gaps, outside;

private:
    QQuickWindow *m_window;
    QMetaObject::Connection m_sync, m_swap;
    QElapsedTimer m_clock;
    qint64 m_last = -1, m_drawStart = 0;
};

// From the start of each frame's synchronising to its swap, while `measuring`: the wall time
// of every frame and the most CPU one took, in ms. The window draws only when it changes.
class DrawTimes {
public:
    explicit DrawTimes(QQuickWindow *window)
    {
        m_sync = QObject::connect(window, &QQuickWindow::beforeSynchronizing, window, [this] {
            m_start = m_clock.nsecsElapsed();
            m_cpuStart = threadCpuMs();
        }, Qt::DirectConnection);
        m_swap = QObject::connect(window, &QQuickWindow::frameSwapped, window, [this] {
            if (measuring && m_start >= 0) {
                ms.push_back(double(m_clock.nsecsElapsed() - m_start) / 1e6);
                worstCpuMs = std::max(worstCpuMs, threadCpuMs() - m_cpuStart);
            }
            m_start = -1;
        }, Qt::DirectConnection);
        m_clock.start();
    }
    ~DrawTimes()
    {
        QObject::disconnect(m_sync);
        QObject::disconnect(m_swap);
    }
    DrawTimes(const DrawTimes &) = delete;
    DrawTimes &operator=(const DrawTimes &) = delete;

    void clear()
    {
        ms.clear();
        worstCpuMs = 0;
    }

    bool measuring = true;
    std::vector<double> ms;
    double worstCpuMs = 0;

private:
    QMetaObject::Connection m_sync, m_swap;
    QElapsedTimer m_clock;
    qint64 m_start = -1;
    double m_cpuStart = 0;
};

// The "frames" and "medianFrameMs" counters and the longest frame under `longestName`; false,
// with the benchmark skipped, when no frame was drawn.
inline bool countFrames(benchmark::State &state, std::vector<double> frames, const char *longestName)
{
    if (frames.empty()) {
        state.SkipWithError("no frame was drawn");
        return false;
    }
    std::sort(frames.begin(), frames.end());
    state.counters["frames"] = double(frames.size());
    state.counters["medianFrameMs"] = frames[frames.size() / 2];
    state.counters[longestName] = frames.back();
    return true;
}

// The longest time between two ticks of a timer on the main thread, counting only the
// stretches that end after mark() (a stretch already under way then counts whole).
class Heartbeat {
public:
    Heartbeat()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(2);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            const double cpu = threadCpuMs();
            if (m_marked >= 0 && now >= m_marked) {
                longestMs = std::max(longestMs, double(now - m_last) / 1e6);
                mostCpuMs = std::max(mostCpuMs, cpu - m_lastCpu);
            }
            m_last = now;
            m_lastCpu = cpu;
        });
        m_clock.start();
        m_last = 0;
        m_lastCpu = threadCpuMs();
        m_timer.start();
    }
    void mark()
    {
        if (m_marked < 0)
            m_marked = m_clock.nsecsElapsed();
    }
    void reset()
    {
        m_marked = -1;
        longestMs = mostCpuMs = 0;
    }
    double longestMs = 0;
    double mostCpuMs = 0;   // the main thread's own CPU time in one stretch: what other load can't lengthen

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0, m_marked = -1;
    double m_lastCpu = 0;
};

// The load average of the last minute, to print beside figures that other load lengthens.
inline double loadAverage()
{
    double one = -1;
    if (FILE *f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &one) != 1)
            one = -1;
        std::fclose(f);
    }
    return one;
}

inline int frameBenchMain(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QGuiApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    registerViewTypes();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
