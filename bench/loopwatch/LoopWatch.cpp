// Loaded into the real program with LD_PRELOAD by RealAppBench: once the program's application
// object exists, a timer on its main thread ticks every 10 ms and a thread of this library keeps
// the longest time the main thread went without a tick. The figure is written to the file named
// by ZELK_LOOP_WATCH every 200 ms and at exit, as "<longest ms> <ticks> <ms watched> <when the longest began, ms>".
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMetaObject>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <execinfo.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

namespace {

std::atomic<qint64> g_last{-1};
std::atomic<qint64> g_longest{0};
std::atomic<qint64> g_longestAt{0};   // when it began, from the first tick
std::atomic<long> g_ticks{0};
std::atomic<bool> g_done{false};
QElapsedTimer g_clock;
pthread_t g_mainThread;
bool g_stacks = false;

// With ZELK_LOOP_WATCH_STACKS=1, the main thread's stack is written to stderr every 20 ms while
// it is held past 60 ms (resolve the "zelk(+0x…)" frames with addr2line -f -C -e zelk).
void sampleStack(int)
{
    void *frames[48];
    const int n = backtrace(frames, 48);
    static const char mark[] = "-- main thread held:\n";
    (void)!write(2, mark, sizeof mark - 1);
    backtrace_symbols_fd(frames, n, 2);
}

void writeFigures(const char *file, qint64 watchedFrom)
{
    const std::string tmp = std::string(file) + ".part";
    if (FILE *f = std::fopen(tmp.c_str(), "w")) {
        std::fprintf(f, "%lld %ld %lld %lld\n", static_cast<long long>(g_longest.load()), g_ticks.load(),
                     static_cast<long long>(g_clock.elapsed() - watchedFrom),
                     static_cast<long long>(g_longestAt.load() - watchedFrom));
        std::fclose(f);
        std::rename(tmp.c_str(), file);
    }
}

void watch(const char *file)
{
    // Waits for the program's application object, then puts the ticking timer on its thread.
    while (!QCoreApplication::instance() && !g_done)
        usleep(2000);
    if (g_done)
        return;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [] {
            auto *tick = new QTimer(QCoreApplication::instance());
            tick->setTimerType(Qt::PreciseTimer);
            QObject::connect(tick, &QTimer::timeout, [] {
                g_last = g_clock.elapsed();
                ++g_ticks;
            });
            tick->start(10);
            g_last = g_clock.elapsed();
        },
        Qt::QueuedConnection);
    while (g_last < 0 && !g_done)
        usleep(2000);
    const qint64 from = g_clock.elapsed();
    int beat = 0;
    while (!g_done) {
        usleep(5000);
        const qint64 last = g_last;
        const qint64 gap = g_clock.elapsed() - last;
        if (g_stacks && gap > 60 && beat % 4 == 0)
            pthread_kill(g_mainThread, SIGURG);
        if (gap > g_longest) {
            g_longest = gap;
            g_longestAt = last;
        }
        if (++beat % 40 == 0)
            writeFigures(file, from);
    }
    writeFigures(file, from);
}

std::thread *g_thread = nullptr;

__attribute__((constructor)) void start()
{
    const char *file = std::getenv("ZELK_LOOP_WATCH");
    if (!file || !*file)
        return;
    unsetenv("LD_PRELOAD");   // the programs it starts run without it
    g_clock.start();
    g_mainThread = pthread_self();
    if (const char *stacks = std::getenv("ZELK_LOOP_WATCH_STACKS"); stacks && *stacks == '1') {
        void *warm[4];
        backtrace(warm, 4);   // loads the unwinder now, not inside the handler
        struct sigaction sa = {};
        sa.sa_handler = sampleStack;
        sa.sa_flags = SA_RESTART;
        sigaction(SIGURG, &sa, nullptr);
        g_stacks = true;
    }
    g_thread = new std::thread(watch, file);
}

__attribute__((destructor)) void stop()
{
    if (!g_thread)
        return;
    g_done = true;
    g_thread->join();
}

} // namespace
