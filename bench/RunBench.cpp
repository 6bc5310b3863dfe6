// A copy run through the application's model, as the start button begins it:
//   - ModelVsOffloadctl: a 2 GB card (8 clips and 200 sidecars) to two destinations through the
//     model, against `offloadctl offload` of the same card to the same drives; the page cache is
//     dropped before each. Counters: the best seconds of each, and model/offloadctl.
//   - FramesDuringRun: the program's window (built as main() builds it) on the run page while
//     its model copies 4 cards side by side (a quarter of the card each) to the two
//     destinations; frames are drawn back to
//     back, so a long one means the main thread was held. Counters: frames, median and longest
//     frame, frames over 16 ms, and the longest stretch between two frames spent outside
//     drawing (the model's own work on the main thread, or a wait for the CPU).
//   - EndOfCard: the program's window while its model copies a card of 5 files and then, in the
//     same window, a card of 50,000 small files, to two folders, with everything the program
//     does at a card's end: the history saved, the completion sound played (the sound setting
//     on, as it starts), the volumes listed again, the result screen shown; a heartbeat timer on
//     the main thread keeps the time between its ticks. Counters: the longest stretch the main
//     thread was held from the moment each card left the engine (its manifests written) until
//     the result screen had been up 3 s (endHold5FilesMs, endHold50000FilesMs) beside the target
//     (endHoldTargetMs), the most CPU the main thread spent in one such stretch (…CpuMs), which
//     other load on the machine can't lengthen, and the load average when it ended (loadAverage).
// Destinations are two loop-mounted ext4 images where the machine can mount them (root), else
// two folders. RUN_BENCH_DIR (default /var/tmp) holds the work; RUN_BENCH_MB sets the card size
// in MB (default 2000).
#include "AppWindowBench.h"
#include "FrameBench.h"
#include "HistoryStore.h"
#include "account/AuthStore.h"
#include "model/AppModel.h"
#include "history/CardHistory.h"
#include "runs/Runs.h"
#include "setup/Sources.h"
#include "platform/MountMonitor.h"
#include "platform/SettingsStore.h"
#include "settings/CopySettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>
#include <QtQml>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace {

bool run(const QString &program, const QStringList &args, QString *out = nullptr)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(-1))
        return false;
    if (out)
        *out = QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed();
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

void dropCaches()
{
    ::sync();
    QFile drop(QStringLiteral("/proc/sys/vm/drop_caches"));
    if (drop.open(QIODevice::WriteOnly))
        drop.write("3");
}

// Sleeps between events: a busy loop here would take a core from the copy it measures.
void spinUntil(const std::function<bool()> &done)
{
    while (!done())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

// The start looks at the cards and drives off the window's thread first: the run begins, or the
// alert says why not. Empty when it began.
QString startRun(AppModel &model)
{
    model.runs()->start();
    spinUntil([&] { return model.runs()->run().has_value() || !model.alert().isEmpty(); });
    return model.runs()->run() ? QString() : QStringLiteral("the run did not start: ") + model.alert();
}

// The work folder: the cards and two destination drives, for the whole process.
struct Bench {
    QTemporaryDir work{qEnvironmentVariable("RUN_BENCH_DIR", QStringLiteral("/var/tmp")) + QStringLiteral("/zelk-run-bench.XXXXXX")};
    qint64 cardBytes = qEnvironmentVariableIntValue("RUN_BENCH_MB") > 0 ? qEnvironmentVariableIntValue("RUN_BENCH_MB") * 1'000'000LL
                                                                        : 2'000'000'000LL;
    QStringList drives, loops;
    QString kind = QStringLiteral("loop-mounted ext4");
    QString error;

    Bench()
    {
        for (int n = 1; n <= 2; ++n) {
            const QString at = work.filePath(QStringLiteral("drive%1").arg(n));
            const QString image = at + QStringLiteral(".img");
            QDir().mkpath(at);
            QString loop;
            if (QFile(image).open(QIODevice::WriteOnly) && QFile(image).resize(cardBytes * 11 / 10 + (512LL << 20))
                && run(QStringLiteral("losetup"), {QStringLiteral("--find"), QStringLiteral("--show"), image}, &loop)) {
                loops << loop;
                if (run(QStringLiteral("mkfs.ext4"), {QStringLiteral("-q"), QStringLiteral("-F"),
                                                      QStringLiteral("-E"), QStringLiteral("lazy_itable_init=0,lazy_journal_init=0"), loop})
                    && run(QStringLiteral("mount"), {loop, at})) {
                    drives << at;
                    continue;
                }
            }
            QFile::remove(image);
            kind = QStringLiteral("folders");
            drives << at;
        }
        if (!makeCard(work.filePath(QStringLiteral("A001")), cardBytes))
            error = QStringLiteral("can't write the card");
        for (int i = 0; i < 4 && error.isEmpty(); ++i)
            if (!makeCard(work.filePath(QStringLiteral("B%1").arg(i + 1, 3, 10, QLatin1Char('0'))), cardBytes / 4))
                error = QStringLiteral("can't write the cards");
    }
    ~Bench()
    {
        for (const QString &d : drives)
            run(QStringLiteral("umount"), {QStringLiteral("-l"), d});
        for (const QString &l : loops)
            run(QStringLiteral("losetup"), {QStringLiteral("-d"), l});
    }
    // 8 clips and 200 sidecars of 64 KiB, every MiB different.
    static bool makeCard(const QString &card, qint64 bytes)
    {
        constexpr int kClips = 8, kSidecars = 200;
        constexpr qint64 kSidecar = 64 * 1024;
        const qint64 clip = (bytes - kSidecars * kSidecar) / kClips;
        QByteArray block(1 << 20, Qt::Uninitialized);
        quint64 x = 0x9E3779B97F4A7C15ull;
        for (qsizetype i = 0; i < block.size(); i += 8) {
            x ^= x << 13, x ^= x >> 7, x ^= x << 17;
            memcpy(block.data() + i, &x, 8);
        }
        QDir().mkpath(card + QStringLiteral("/CLIP"));
        QDir().mkpath(card + QStringLiteral("/META"));
        quint64 serial = 0;
        const auto write = [&](const QString &path, qint64 size) {
            QFile f(path);
            if (!f.open(QIODevice::WriteOnly))
                return false;
            for (qint64 done = 0; done < size; done += block.size()) {
                ++serial;
                memcpy(block.data(), &serial, 8);
                if (f.write(block.constData(), std::min<qint64>(block.size(), size - done)) < 0)
                    return false;
            }
            return true;
        };
        for (int i = 0; i < kClips; ++i)
            if (!write(card + QStringLiteral("/CLIP/C%1.MOV").arg(i + 1, 4, 10, QLatin1Char('0')), clip))
                return false;
        for (int i = 0; i < kSidecars; ++i)
            if (!write(card + QStringLiteral("/META/C%1_M01.XML").arg(i + 1, 4, 10, QLatin1Char('0')), kSidecar))
                return false;
        return true;
    }
    // Empty destination folders for the next contender.
    QStringList fresh()
    {
        QStringList out;
        for (const QString &d : drives) {
            QDir(d + QStringLiteral("/dest")).removeRecursively();
            QDir().mkpath(d + QStringLiteral("/dest"));
            out << d + QStringLiteral("/dest");
        }
        dropCaches();
        return out;
    }
};

Bench &bench()
{
    static Bench b;
    return b;
}

// The model as the application makes it, over settings and a history of its own.
struct Model {
    QTemporaryDir dir;
    SettingsStore settings{dir.filePath(QStringLiteral("ZELK.json"))};
    AppModel model{nullptr, std::make_shared<HistoryStore>(dir.filePath(QStringLiteral("history"))), &settings, nullptr,
                   AppServices{.mounts = new MountMonitor}};

    double copiedAt = -1;   // seconds from the start until the first card left the engine
    Model(const QStringList &cards, const QStringList &destinations)
    {
        model.settings()->setSoundOn(false);
        model.start({QStringLiteral("zelk")}, std::nullopt);
        spinUntil([&] { return model.isStarted(); });
        for (const QString &c : cards)
            model.sources()->addSource(QUrl::fromLocalFile(c));
        for (const QString &d : destinations)
            model.sources()->addDestination(QUrl::fromLocalFile(d));
        model.settings()->setProjectName(QStringLiteral("Bench"));
        model.settings()->setSimultaneousCards(int(cards.size()));
        // The card walks finish before the clock starts.
        spinUntil([&] { return !model.runs()->startBlocker(QDateTime::currentDateTime()); });
    }
    bool copy()
    {
        QElapsedTimer t;
        t.start();
        QObject::connect(model.runs(), &Runs::runChanged, [&] {
            if (model.runs()->run() && model.runs()->run()->cards[0].status > CardRunState::Status::running && copiedAt < 0)
                copiedAt = t.nsecsElapsed() / 1e9;
        });
        if (const QString why = startRun(model); !why.isEmpty()) {
            qWarning("%s", qPrintable(why));
            return false;
        }
        spinUntil([&] { return model.runs()->run()->finished && !model.cardHistory()->savePending(); });
        return model.runs()->run()->allGood();
    }
};

void ModelVsOffloadctl(benchmark::State &state)
{
    Bench &b = bench();
    if (!b.error.isEmpty()) {
        state.SkipWithError(qPrintable(b.error));
        return;
    }
    const QString card = b.work.filePath(QStringLiteral("A001"));
    double modelSeconds = 1e9, modelCopied = 1e9, ctlSeconds = 1e9;
    for (auto _ : state) {
        {
            const QStringList dest = b.fresh();
            Model m({card}, dest);
            dropCaches();
            QElapsedTimer t;
            t.start();
            if (!m.copy()) {
                state.SkipWithError("the model's copy failed");
                return;
            }
            modelSeconds = std::min(modelSeconds, t.nsecsElapsed() / 1e9);
            modelCopied = std::min(modelCopied, m.copiedAt);
        }
        {
            const QStringList dest = b.fresh();
            QTemporaryDir history;
            QElapsedTimer t;
            t.start();
            QProcess ctl;
            ctl.setStandardOutputFile(QProcess::nullDevice());
            ctl.start(QStringLiteral(ZELK_OFFLOADCTL),
                      {QStringLiteral("offload"), QStringLiteral("--card"), card, QStringLiteral("--name"), QStringLiteral("A001"),
                       QStringLiteral("--dest"), dest[0], QStringLiteral("--dest"), dest[1], QStringLiteral("--project"),
                       QStringLiteral("Bench"), QStringLiteral("--history"), history.filePath(QStringLiteral("history.json"))});
            if (!ctl.waitForFinished(-1) || ctl.exitCode() != 0) {
                state.SkipWithError("offloadctl offload failed");
                return;
            }
            ctlSeconds = std::min(ctlSeconds, t.nsecsElapsed() / 1e9);
        }
    }
    state.counters["cardMB"] = double(b.cardBytes) / 1e6;
    state.counters["modelSeconds"] = modelSeconds;
    state.counters["modelCopiedSeconds"] = modelCopied;   // the rest: clip analysis and the history save
    state.counters["offloadctlSeconds"] = ctlSeconds;
    state.counters["modelOverOffloadctl"] = modelSeconds / ctlSeconds;
    state.SetLabel(qPrintable(QStringLiteral("destinations: ") + b.kind));
}

// The program as main() makes it (AppShell: the model with its account, synchronisers and
// volume watch, the real Main.qml), signed in offline, over a settings file and history of its
// own: the run page is the one the window shows once the run begins.
void FramesDuringRun(benchmark::State &state)
{
    Bench &b = bench();
    if (!b.error.isEmpty()) {
        state.SkipWithError(qPrintable(b.error));
        return;
    }
    QStringList cards;
    for (int i = 0; i < 4; ++i)
        cards << b.work.filePath(QStringLiteral("B%1").arg(i + 1, 3, 10, QLatin1Char('0')));
    std::vector<double> gaps, outside;
    for (auto _ : state) {
        QTemporaryDir home;
        signInOfflineAt(home);
        AppShell shell;
        AppModel &model = shell.model();
        QQuickWindow *window = openMainWindow(shell);
        if (!window) {
            state.SkipWithError("Main.qml did not load");
            return;
        }
        for (const QString &c : cards)
            model.sources()->addSource(QUrl::fromLocalFile(c));
        for (const QString &d : b.fresh())
            model.sources()->addDestination(QUrl::fromLocalFile(d));
        model.settings()->setProjectName(QStringLiteral("Bench"));
        model.settings()->setSimultaneousCards(int(cards.size()));
        spinUntil([&] { return !model.runs()->startBlocker(QDateTime::currentDateTime()); });
        if (const QString why = startRun(model); !why.isEmpty()) {
            state.SkipWithError(qPrintable(why));
            return;
        }
        {
            FrameWatch frames(window);
            spinUntil([&] { return model.runs()->run()->finished && !model.cardHistory()->savePending(); });
            gaps = frames.gaps;
            outside = frames.outside;
        }
        if (!model.runs()->run()->allGood()) {
            state.SkipWithError("the run failed");
            return;
        }
    }
    if (!countFrames(state, gaps, "longestFrameMs"))
        return;
    state.counters["framesOver16ms"] = double(std::count_if(gaps.begin(), gaps.end(), [](double g) { return g > 16; }));
    state.counters["longestOutsideDrawingMs"] = *std::max_element(outside.begin(), outside.end());
}

// A card of `files` files of 1 KiB each, 500 to a folder; false when it can't be written.
bool makeSmallCard(const QString &card, int files)
{
    QByteArray block(1024, Qt::Uninitialized);
    for (int i = 0; i < files; ++i) {
        const QString folder = card + QStringLiteral("/CLIP%1").arg(i / 500, 3, 10, QLatin1Char('0'));
        if (i % 500 == 0 && !QDir().mkpath(folder))
            return false;
        memcpy(block.data(), &i, sizeof i);
        QFile f(folder + QStringLiteral("/F%1.BIN").arg(i, 6, 10, QLatin1Char('0')));
        if (!f.open(QIODevice::WriteOnly) || f.write(block) != block.size())
            return false;
    }
    return true;
}

// The program as main() makes it, signed in offline, its window on the run page; one card
// after the other in the same window, each run dismissed before the next.
void EndOfCard(benchmark::State &state)
{
    QTemporaryDir work(qEnvironmentVariable("RUN_BENCH_DIR", QStringLiteral("/var/tmp")) + QStringLiteral("/zelk-end-bench.XXXXXX"));
    const std::vector<std::pair<int, std::string>> cards{{5, "endHold5Files"}, {50'000, "endHold50000Files"}};
    for (const auto &[files, name] : cards)
        if (!makeSmallCard(work.filePath(QStringLiteral("C%1").arg(files)), files)) {
            state.SkipWithError("can't write the cards");
            return;
        }
    std::map<std::string, double> held;
    for (auto _ : state) {
        QTemporaryDir home;
        signInOfflineAt(home);
        AppShell shell;
        AppModel &model = shell.model();
        QQuickWindow *window = openMainWindow(shell);
        if (!window) {
            state.SkipWithError("Main.qml did not load");
            return;
        }
        // The sound as the program starts with it: on.
        model.settings()->setSoundOn(true);
        Heartbeat beat;
        for (const auto &[files, name] : cards) {
            const QString dest = work.filePath(QStringLiteral("dest%1").arg(files));
            for (const QString &d : {dest + QStringLiteral("/a"), dest + QStringLiteral("/b")}) {
                QDir(d).removeRecursively();
                QDir().mkpath(d);
                model.sources()->addDestination(QUrl::fromLocalFile(d));
            }
            model.sources()->addSource(QUrl::fromLocalFile(work.filePath(QStringLiteral("C%1").arg(files))));
            model.settings()->setProjectName(QStringLiteral("Bench"));
            spinUntil([&] { return !model.runs()->startBlocker(QDateTime::currentDateTime()); });
            beat.reset();
            const QMetaObject::Connection left = QObject::connect(model.runs(), &Runs::runChanged, [&] {
                if (model.runs()->run() && model.runs()->run()->cards[0].status > CardRunState::Status::running)
                    beat.mark();
            });
            if (const QString why = startRun(model); !why.isEmpty()) {
                state.SkipWithError(qPrintable(why));
                return;
            }
            spinUntil([&] { return model.runs()->run()->finished && !model.cardHistory()->savePending(); });
            // The result screen's splash and rows come in after.
            QElapsedTimer settle;
            settle.start();
            spinUntil([&] { return settle.elapsed() > 3000; });
            QObject::disconnect(left);
            if (!model.runs()->run()->allGood()) {
                state.SkipWithError("the run failed");
                return;
            }
            held[name + "Ms"] = beat.longestMs;
            held[name + "CpuMs"] = beat.mostCpuMs;
            model.dismissRun();
            for (const QUrl &d : std::vector<QUrl>(model.sources()->destinations()))
                model.sources()->removeDestination(d);
        }
    }
    for (const auto &[name, ms] : held)
        state.counters[name] = ms;
    state.counters["endHoldTargetMs"] = 50;
    state.counters["loadAverage"] = loadAverage();
}

} // namespace

// The best of three: other work on the machine only ever adds time.
BENCHMARK(ModelVsOffloadctl)->Unit(benchmark::kSecond)->Iterations(3);
BENCHMARK(FramesDuringRun)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(EndOfCard)->Unit(benchmark::kSecond)->Iterations(1);

int main(int argc, char **argv)
{
    return frameBenchMain(argc, argv);
}
