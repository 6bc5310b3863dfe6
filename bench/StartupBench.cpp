// Start-up of the application as the program starts it (AppShell: the model built as main()
// builds it, the real Main.qml), signed in, over the history of a long show with clips and their
// thumbnails: 200 cards x 5,000 files in one project, and 1,000 cards x 1,000 files in four.
// Printed beside their targets: the time to the window's first frame (the history is read after
// it), and the longest time the main thread's event loop was held while the history loads and
// the views take it in, after a history change (one more card copied, saved), and while the
// largest project's page opens, each with the most CPU time the main thread spent in one such
// stretch (the rest of a stretch is a wait for a CPU or the disk). Then the next start over the
// same files: first frame and start-up again. Each start runs in a process of its own, as the
// program would.
// The window is also redrawn back to back while the history loads and while it is saved (from
// the first frame after the change was made and announced), and every frame over 16 ms is
// counted; the main thread's CPU time of making and announcing a change is given apart. A save's CPU time is given beside that of the save as it
// was before unchanged cards were copied from the file (the whole history encoded as one text),
// measured in the same run; and cards that finish while a save runs are timed until they are all
// on disk, beside the time of one save.
#include "AppShell.h"
#include "HistoryStore.h"
#include "XXHash64.h"
#include "account/AuthStore.h"
#include "model/AppModel.h"
#include "history/CardHistory.h"
#include "platform/SettingsStore.h"

#include <QCoreApplication>
#include <QFile>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <functional>

#include <unistd.h>

#include "FrameBench.h"
#include "LongShow.h"
#include "SyntheticHistory.h"

namespace {

constexpr double kFirstFrameTargetMs = 1000;
constexpr double kBlockTargetMs = 50;

// The longest stretch between two turns of the main thread's event loop, in ms, from a timer
// due every 2 ms: a turn that comes late was held by whatever ran before it. On a loaded machine
// a stretch also holds the time the thread waited for a CPU, so the most CPU time the main
// thread spent between two turns is kept beside it.
class LoopWatch {
public:
    LoopWatch()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(2);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            const double cpu = threadCpuMs();
            if (m_last >= 0) {
                m_longest = std::max(m_longest, double(now - m_last) / 1e6);
                m_longestCpu = std::max(m_longestCpu, cpu - m_lastCpu);
            }
            m_last = now;
            m_lastCpu = cpu;
        });
        m_clock.start();
        m_timer.start();
    }
    void reset()
    {
        m_last = -1;
        m_longest = 0;
        m_longestCpu = 0;
    }
    double longestMs() const { return m_longest; }
    double longestCpuMs() const { return m_longestCpu; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = -1;
    double m_lastCpu = 0;
    double m_longest = 0;
    double m_longestCpu = 0;
};

void spinUntil(const std::function<bool()> &done, int timeoutMs = 600000)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

void spinFor(int ms)
{
    QElapsedTimer t;
    t.start();
    spinUntil([&] { return t.elapsed() >= ms; });
}

double processCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// A save as it was before unchanged cards were copied: the file read back and hashed (to know
// it was the one last written), the whole history encoded as one text and hashed, written and
// flushed. The main thread's CPU time, in ms; negative when the file could not be written.
double saveOfTheWholeTextCpuMs(const std::vector<CardRecord> &history, const QString &file)
{
    const double cpu0 = threadCpuMs();
    {
        QFile old(file);
        if (old.open(QIODevice::ReadOnly)) {
            XXHash64 hash;
            while (!old.atEnd()) {
                const QByteArray piece = old.read(1 << 20);
                hash.update(piece.constData(), size_t(piece.size()));
            }
            benchmark::DoNotOptimize(hash.digest());
        }
    }
    const QByteArray bytes = encodeCardRecords(history);
    benchmark::DoNotOptimize(XXHash64::hash(bytes));
    QFile out(file + QStringLiteral(".whole"));
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.flush() || fsync(out.handle()) != 0)
        return -1;
    return threadCpuMs() - cpu0;
}

// The main thread's own CPU time between two finished frames: a frame over 16 ms whose main
// thread worked less than that waited for a CPU, not for the application.
class FrameCpu {
public:
    explicit FrameCpu(QQuickWindow *window)
    {
        m_swap = QObject::connect(window, &QQuickWindow::frameSwapped, window, [this] {
            const double now = threadCpuMs();
            if (m_last >= 0)
                m_longest = std::max(m_longest, now - m_last);
            m_last = now;
        }, Qt::DirectConnection);
    }
    ~FrameCpu() { QObject::disconnect(m_swap); }
    FrameCpu(const FrameCpu &) = delete;
    FrameCpu &operator=(const FrameCpu &) = delete;
    void reset()
    {
        m_last = -1;
        m_longest = 0;
    }
    double longestMs() const { return m_longest; }

private:
    QMetaObject::Connection m_swap;
    double m_last = -1, m_longest = 0;
};

void frameLine(const char *what, const FrameWatch &frames, const FrameCpu &cpu)
{
    const int over = frames.framesOver16ms();
    std::printf("  %-46s %8d of %d, longest %.1f ms (main thread's CPU at most %.1f ms)   target 0   %s\n", what, over,
                int(frames.gaps.size()), frames.longestMs(), cpu.longestMs(), over == 0 ? "met" : "MISSED");
    std::fflush(stdout);
}

void line(const char *what, double ms, double target, bool under)
{
    const bool met = under ? ms < target : ms <= target;
    std::printf("  %-46s %8.1f ms   target %s %4.0f ms   %s\n", what, ms, under ? "< " : "<=", target,
                met ? "met" : "MISSED");
    std::fflush(stdout);
}

void blockLine(const char *what, const LoopWatch &loop)
{
    line(what, loop.longestMs(), kBlockTargetMs, false);
    std::printf("  %-46s %8.1f ms\n", "  of which the main thread's CPU at most", loop.longestCpuMs());
    std::fflush(stdout);
}

// The first start over a history whose projects the settings don't list yet writes the project
// book; the next start (again) finds it written, and the cards the first one added.
int runShape(int cards, int files, int projects, const QDir &home, bool again)
{
    qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
    // Nothing answers: the account stays signed in offline, the update check fails at once.
    qputenv("ZELK_SERVER", "http://127.0.0.1:9");
    if (!again) {
        const std::vector<CardRecord> history = makeSyntheticHistory(cards, files, projects);
        if (!seedReturningUser(history)) {
            std::printf("could not write the history\n");
            return 1;
        }
    }

    if (again)
        std::printf("  the next start over the same files, the book written:\n");
    else
        std::printf("%d cards x %d files, %d project%s:\n", cards, files, projects, projects == 1 ? "" : "s");
    QElapsedTimer sinceStart;
    sinceStart.start();
    AppShell shell;
    AppModel &model = shell.model();
    QQuickWindow *window = shell.load(QUrl::fromLocalFile(QStringLiteral(ZELK_APP_DIR "/qml/Main.qml")));
    if (!window) {
        std::printf("Main.qml did not load\n");
        return 1;
    }
    window->show();
    bool drawn = false;
    QObject::connect(window, &QQuickWindow::frameSwapped, window, [&] { drawn = true; });
    spinUntil([&] { return drawn; });
    line("first frame", double(sinceStart.nsecsElapsed()) / 1e6, kFirstFrameTargetMs, true);

    // From the first frame: the model starts, the history loads, the views take it in.
    LoopWatch loop;
    FrameWatch frames(window);
    FrameCpu frameCpu(window);
    spinUntil([&] { return model.isStarted(); });
    spinFor(2000);
    if (again ? model.cardHistory()->records().size() <= size_t(cards) : model.cardHistory()->records().size() != size_t(cards)) {
        std::printf("the history did not load whole (%zu records)\n", model.cardHistory()->records().size());
        return 1;
    }
    blockLine("longest event-loop block at start-up", loop);
    frameLine("frames over 16 ms while the history loads", frames, frameCpu);
    if (again)
        return 0;

    // One more card copied: the change is announced, then saved on the history worker.
    auto nextCard = [&model](const QString &name) {
        CardRecord copied = model.cardHistory()->records().back();
        copied.id = QUuid::createUuid();
        copied.cardName = name;
        copied.start = copied.start.addSecs(3600);
        copied.end = copied.end.addSecs(3600);
        return copied;
    };
    CardRecord copied = nextCard(QStringLiteral("B001"));
    bool saved = false;
    QString failure;
    loop.reset();
    frames.reset();
    frameCpu.reset();
    QElapsedTimer saveClock;
    saveClock.start();
    const double cpu0 = processCpuMs(), main0 = threadCpuMs();
    bool asked = false;
    // From the event loop, as a finished run or a click makes the change: its own work counts.
    QTimer::singleShot(0, &model, [&] {
        model.cardHistory()->changeHistory([&copied](std::vector<CardRecord> &history) { history.push_back(std::move(copied)); },
                            [&] { saved = true; }, [&](const OffloadError &e) { failure = e.message; });
        asked = true;
    });
    spinUntil([&] { return asked && !model.cardHistory()->savePending(); });
    const double saveMs = double(saveClock.nsecsElapsed()) / 1e6;
    const double saveCpuMs = processCpuMs() - cpu0 - (threadCpuMs() - main0);
    frameLine("frames over 16 ms while it is saved", frames, frameCpu);
    spinFor(1000);
    if (!saved) {
        std::printf("the save failed: %s\n", qPrintable(failure.isEmpty() ? model.alert() : failure));
        return 1;
    }
    blockLine("longest event-loop block after a history change", loop);

    // The next card's record saved by a store of its own, in this thread, over the file it
    // wrote, beside the same save as it was before, and a save of a store that has read
    // nothing, so encodes every card.
    {
        QTemporaryDir elsewhere;
        HistoryStore store(elsewhere.path());
        std::vector<CardRecord> history = model.cardHistory()->records();
        const double fresh0 = threadCpuMs();
        const bool freshSaved = store.saveChecked(history).ok();
        const double freshCpuMs = threadCpuMs() - fresh0;
        history.push_back(nextCard(QStringLiteral("C001")));
        const double next0 = threadCpuMs();
        const bool nextSaved = store.saveChecked(history).ok();
        const double nextCpuMs = threadCpuMs() - next0;
        const double wholeCpuMs = saveOfTheWholeTextCpuMs(history, store.historyFile());
        if (!freshSaved || !nextSaved || wholeCpuMs < 0) {
            std::printf("the saves of the benchmark's own store failed\n");
            return 1;
        }
        std::printf("  %-46s %8.0f ms   the application's save, its worker and every other thread\n",
                    "save CPU time", saveCpuMs);
        std::printf("  %-46s %8.0f ms   the save before %.0f ms: %.2f of it   target <= 0.50   %s\n",
                    "save CPU time of the next card, one thread", nextCpuMs, wholeCpuMs, nextCpuMs / wholeCpuMs,
                    nextCpuMs <= wholeCpuMs / 2 ? "met" : "MISSED");
        std::printf("  %-46s %8.0f ms   every card encoded\n", "save CPU time of a store that read nothing", freshCpuMs);
    }

    // Three cards finish while the next one's record is being saved: each waits for that save
    // only, and one more save files the three.
    std::vector<CardRecord> finished;
    for (const char *name : {"B002", "B003", "B004", "B005"})
        finished.push_back(nextCard(QString::fromLatin1(name)));
    frames.reset();
    frameCpu.reset();
    int waiting = 3;
    double firstSavedMs = 0, allSavedMs = 0;
    saveClock.restart();
    // Made and announced at once, no save being under way: the main thread's part of a change.
    const double announce0 = threadCpuMs();
    model.cardHistory()->changeHistory([&finished](std::vector<CardRecord> &history) { history.push_back(std::move(finished[0])); },
                        [&] { firstSavedMs = double(saveClock.nsecsElapsed()) / 1e6; });
    const double announceCpuMs = threadCpuMs() - announce0;
    for (size_t i = 1; i < finished.size(); ++i)
        model.cardHistory()->changeHistory([&finished, i](std::vector<CardRecord> &history) { history.push_back(std::move(finished[i])); },
                            [&] {
                                if (--waiting == 0)
                                    allSavedMs = double(saveClock.nsecsElapsed()) / 1e6;
                            });
    spinUntil([&] { return !model.cardHistory()->savePending(); });
    if (waiting != 0) {
        std::printf("the cards finished during a save were not saved\n");
        return 1;
    }
    std::printf("  %-46s %8.0f ms   after the save under way (%.0f ms); one save takes %.0f ms\n",
                "3 cards finished during a save, all on disk", allSavedMs, firstSavedMs, saveMs);
    frameLine("frames over 16 ms while those are saved", frames, frameCpu);
    std::printf("  %-46s %8.1f ms   the main thread's CPU time, not a save's\n", "a change made and announced", announceCpuMs);

    loop.reset();
    QTimer::singleShot(0, &model, [&model] { model.showProject(model.cardHistory()->records().back().projectName); });
    spinFor(2000);
    blockLine("longest event-loop block opening a project page", loop);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("ZELK"));
    QGuiApplication::setOrganizationName(QStringLiteral("ZELK"));
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);

    const QStringList args = app.arguments();
    if (args.size() >= 5)
        return runShape(args[1].toInt(), args[2].toInt(), args[3].toInt(), QDir(args[4]), args.size() == 6);
    // Each start in a fresh process, as the program starts (the `App` singleton is registered
    // once per program); both starts of a shape over one home.
    int failed = 0;
    for (const QStringList &shape : {QStringList{"200", "5000", "1"}, QStringList{"1000", "1000", "4"}}) {
        QTemporaryDir home;
        for (const QStringList &start : {QStringList{}, QStringList{QStringLiteral("again")}}) {
            QProcess child;
            child.setProcessChannelMode(QProcess::ForwardedChannels);
            child.start(app.applicationFilePath(), shape + QStringList{home.path()} + start);
            if (!child.waitForFinished(-1) || child.exitCode() != 0) {
                ++failed;
                break;
            }
        }
    }
    return failed;
}
