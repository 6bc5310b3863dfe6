// How long the window's (main) thread is held by drives and by the work around a copy, measured
// on the real model: a 2 ms heartbeat timer on the main thread, watched by a thread of its own;
// a hold is the time between two beats (what `strace -e poll` shows as a gap between polls).
//   - HungDrive: a card copied by offloadctl to a loop ext4 drive and a FUSE exFAT drive; the
//     exFAT daemon is then stopped (SIGSTOP) and the model is asked what a DIT asks of a record
//     and of set-up: re-verify, re-verify of a folder picked on the stopped drive (Settings),
//     whether a backup is online (the action menu), re-copy onto the
//     stopped drive, re-copy onto a healthy drive (the stopped one among the backups), a copy
//     started onto the stopped drive. Counters: the longest hold of each (…HoldMs), the longest
//     of all (driveCallHoldMs) beside its target (driveCallTargetMs); a hold that reaches 5 s is
//     ended by waking the daemon (rescues counts them).
//   - SecondLaunch: the program itself (ZELK_BIN, default the build's zelk) started, then a
//     second launch handing in a card with --source: its seconds until it ends (handInSeconds),
//     also with the project's destination on the stopped drive (handInHungSeconds) and with the
//     first launch itself stopped (handInFirstStoppedSeconds), beside the target (handInTargetSeconds).
//   - FourCards: the program's window (as main() builds it, signed in offline) while its model
//     copies four cards (one of 3,007 files) to three drives, parallelism 1: the longest hold
//     from the start until the result page has been up 2 s (runHoldMs), and the longest within
//     1 s after each card's end (cardEndHoldMs); then a destination added on the set-up page,
//     the longest hold within 1.5 s of each add (addDestinationHoldMs); beside the target
//     (holdTargetMs).
//   - Chooser: the program's window with ZELK's own folder chooser (ZELK_FOLDER_CHOOSER=zelk) open
//     on a folder of the exFAT drive; the daemon is then stopped, and a folder inside the drive
//     and the drive's place are opened, 3 s each: the longest hold from the first click to the
//     end (chooserHoldMs) beside the target (holdTargetMs), and whether each said "没有响应"
//     (chooserSaidSilent, 2 when both did).
//   - Silence: the real model with a project whose drive folder, also the set-up's destination,
//     is on the exFAT drive, the set-up page up; the daemon is stopped (SIGSTOP) at a different
//     moment of the drives' once-a-second looks in each of 8 rounds: the time from the stop until
//     the project page, the picker's line and set-up's listing (its destination row and offers)
//     all say "没有响应" (silenceShownMs: the slowest round; silenceShownMeanMs), beside the target
//     (silenceTargetMs), and from the daemon's going on until all read the drive as answering
//     again (answerShownMs).
// Every function prints the load average at its end (loadAverage). DRIVE_BENCH_TRACE=<ms> prints
// the main thread's stacks, sampled every 5 ms, during each hold longer than <ms>. Needs root, loop devices and
// /dev/fuse for the drives; without them it uses folders and says so in its label.
// DRIVE_BENCH_DIR (default /var/tmp) holds the work.
#include "AppWindowBench.h"
#include "DesktopStandIns.h"
#include "FrameBench.h"
#include "HistoryStore.h"
#include "LoopVolume.h"
#include "account/AuthStore.h"
#include "backups/Backups.h"
#include "history/CardHistory.h"
#include "model/AppModel.h"
#include "platform/SettingsStore.h"
#include "runs/Runs.h"
#include "settings/CopySettings.h"
#include "setup/Sources.h"
#include "setup/SetupRules.h"
#include "projects/ProjectBook.h"
#include "projects/ProjectPicker.h"
#include "ui/MapListModel.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <dlfcn.h>
#include <execinfo.h>
#include <pthread.h>
#include <functional>
#include <map>
#include <memory>
#include <thread>

namespace {

constexpr qint64 kRescueMs = 5000;

// Stacks of the main thread taken by a signal while it is held (DRIVE_BENCH_TRACE).
struct StackSample {
    qint64 hold = 0; // when the hold began: samples of one hold share it
    int depth = 0;
    void *frames[48]{};
};
constexpr int kMaxSamples = 4096;
StackSample g_samples[kMaxSamples];
std::atomic<int> g_sampleCount{0};
std::atomic<qint64> g_sampleHold{0};
constexpr int kSampleSignal = 42; // SIGRTMIN + n on glibc, free of Qt's own

void takeSample(int)
{
    const int i = g_sampleCount.fetch_add(1);
    if (i >= kMaxSamples)
        return;
    g_samples[i].hold = g_sampleHold.load();
    g_samples[i].depth = backtrace(g_samples[i].frames, 48);
}

// "function (file:line)" of each address, by addr2line on the module it lies in.
QStringList symbolize(void *const *frames, int depth)
{
    QStringList out;
    for (int i = 0; i < depth; ++i) {
        Dl_info info{};
        if (!dladdr(frames[i], &info) || !info.dli_fname) {
            out << QStringLiteral("?");
            continue;
        }
        const quintptr offset = quintptr(frames[i]) - quintptr(info.dli_fbase) - 1;
        QProcess p;
        p.start(QStringLiteral("addr2line"), {QStringLiteral("-f"), QStringLiteral("-C"), QStringLiteral("-e"),
                                              QString::fromLocal8Bit(info.dli_fname), QStringLiteral("0x") + QString::number(offset, 16)});
        p.waitForFinished(5000);
        const QStringList lines = QString::fromLocal8Bit(p.readAllStandardOutput()).split(QLatin1Char('\n'));
        QString name = lines.value(0);
        if (name.isEmpty() || name == QLatin1String("??"))
            name = info.dli_sname ? QString::fromLocal8Bit(info.dli_sname) : QStringLiteral("?");
        out << name.left(140) + QStringLiteral("  ") + QFileInfo(lines.value(1)).fileName() + QStringLiteral(" [") +
                   QFileInfo(QString::fromLocal8Bit(info.dli_fname)).fileName() + QLatin1Char(']');
    }
    return out;
}

// Prints each traced hold with its samples' stacks, the signal's own frames left out.
void printSamples(const char *what)
{
    const int n = std::min(g_sampleCount.load(), kMaxSamples);
    qint64 hold = -1;
    for (int i = 0; i < n; ++i) {
        if (g_samples[i].hold != hold) {
            hold = g_samples[i].hold;
            std::fprintf(stderr, "\n=== %s: a hold (sample %d) ===\n", what, i);
        }
        std::fprintf(stderr, "  -- sample\n");
        const QStringList lines = symbolize(g_samples[i].frames + 2, std::max(0, g_samples[i].depth - 2));
        for (const QString &l : lines)
            std::fprintf(stderr, "     %s\n", qPrintable(l));
    }
    g_sampleCount = 0;
}

// Holds of the main thread: a 2 ms timer there ticks, and a hold is the time between two
// ticks (the main loop could run nothing else meanwhile). A watchdog thread wakes a stopped
// daemon (rescue) when one hold reaches kRescueMs, or the bench would hang.
class HoldWatch {
public:
    explicit HoldWatch(std::function<void()> rescue = {}, bool traced = true) : m_rescue(std::move(rescue))
    {
        m_traceMs = traced ? qEnvironmentVariableIntValue("DRIVE_BENCH_TRACE") : 0;
        m_main = pthread_self();
        if (m_traceMs > 0)
            std::signal(kSampleSignal, takeSample);
        m_clock.start();
        m_tick.setTimerType(Qt::PreciseTimer);
        m_tick.setInterval(2);
        QObject::connect(&m_tick, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            if (m_counting)
                m_longest = std::max(m_longest.load(), now - m_last);
            m_last = now;
            m_rescuedThis = false;
        });
        m_last = m_clock.nsecsElapsed();
        m_tick.start();
        m_dog = std::thread([this] {
            while (!m_done) {
                QThread::msleep(m_traceMs > 0 ? 5 : 20);
                const qint64 last = m_last;
                if (m_traceMs > 0 && m_counting && m_clock.nsecsElapsed() - last > m_traceMs * 1'000'000) {
                    g_sampleHold = last;
                    pthread_kill(m_main, kSampleSignal);
                }
                if (m_clock.nsecsElapsed() - m_last > kRescueMs * 1'000'000 && m_rescue && !m_rescuedThis.exchange(true)) {
                    ++rescues;
                    m_rescue();
                }
            }
        });
    }
    ~HoldWatch()
    {
        m_done = true;
        m_dog.join();
    }
    // Starts a new stretch to measure, from now: its longest hold is longestMs().
    void begin()
    {
        m_longest = 0;
        m_last = m_clock.nsecsElapsed();
        m_counting = true;
    }
    double longestMs() const { return double(m_longest) / 1e6; }
    std::atomic<int> rescues{0};

private:
    std::function<void()> m_rescue;
    int m_traceMs = 0;
    pthread_t m_main{};
    QElapsedTimer m_clock;
    QTimer m_tick;
    std::atomic<qint64> m_last{0}, m_longest{0};
    std::atomic<bool> m_counting{false}, m_done{false}, m_rescuedThis{false};
    std::thread m_dog;
};

bool spinUntil(const std::function<bool()> &done, qint64 ms)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    return done();
}

void spinFor(qint64 ms)
{
    spinUntil([] { return false; }, ms);
}

bool run(const QString &program, const QStringList &args, QString *out = nullptr)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(-1))
        return false;
    if (out)
        *out = QString::fromLocal8Bit(p.readAllStandardOutput() + p.readAllStandardError()).trimmed();
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// `files` files of `size` bytes, 500 to a folder.
bool makeCard(const QString &card, int files, qint64 size)
{
    QByteArray block(int(size), Qt::Uninitialized);
    for (int i = 0; i < files; ++i) {
        const QString folder = card + QStringLiteral("/CLIP%1").arg(i / 500, 3, 10, QLatin1Char('0'));
        if (i % 500 == 0 && !QDir().mkpath(folder))
            return false;
        for (qsizetype k = 0; k + 4 <= block.size(); k += 4096)
            memcpy(block.data() + k, &i, 4);
        QFile f(folder + QStringLiteral("/C%1.MOV").arg(i, 6, 10, QLatin1Char('0')));
        if (!f.open(QIODevice::WriteOnly) || f.write(block) != block.size())
            return false;
    }
    return true;
}

// The drives: three ext4 images and one exFAT image through FUSE, each mounted below the work
// folder; folders in their place where the machine can't mount.
struct Drives {
    QTemporaryDir work{qEnvironmentVariable("DRIVE_BENCH_DIR", QStringLiteral("/var/tmp")) + QStringLiteral("/zelk-drive-bench.XXXXXX")};
    std::vector<std::unique_ptr<LoopVolume>> ext4;
    std::unique_ptr<LoopVolume> exfat;
    QStringList raid;   // the three healthy drives' roots
    QString shuttle;    // the exFAT drive's root; empty without one
    QString kind = QStringLiteral("loop ext4 + FUSE exFAT");

    Drives()
    {
        for (int i = 0; i < 3; ++i) {
            const QString at = work.filePath(QStringLiteral("mnt/RAID%1").arg(i + 1));
            QDir().mkpath(at);
            if (LoopVolume::available(LoopVolume::Kind::ext4)) {
                auto v = std::make_unique<LoopVolume>(LoopVolume::Kind::ext4, 256LL << 20);
                if (v->ok() && v->mount(at)) {
                    ext4.push_back(std::move(v));
                    raid << at;
                    continue;
                }
            }
            kind = QStringLiteral("folders");
            raid << at;
        }
        const QString at = work.filePath(QStringLiteral("mnt/SHUTTLE"));
        QDir().mkpath(at);
        if (LoopVolume::available(LoopVolume::Kind::exfat)) {
            exfat = std::make_unique<LoopVolume>(LoopVolume::Kind::exfat, 160LL << 20);
            if (exfat->ok() && exfat->mount(at) && exfat->daemonPid() > 0)
                shuttle = at;
            else
                exfat.reset();
        }
    }
    pid_t daemon() const { return exfat ? pid_t(exfat->daemonPid()) : 0; }
    void stop() const
    {
        if (daemon() > 0)
            ::kill(daemon(), SIGSTOP);
    }
    void resume() const
    {
        if (daemon() > 0)
            ::kill(daemon(), SIGCONT);
    }
};

Drives &drives()
{
    static Drives d;
    return d;
}

// The daemon goes on again whatever happens to the bench.
struct Resumed {
    ~Resumed() { drives().resume(); }
};

// Calls a method of the object by name when it has it: the bench builds against older models too.
bool callIfThere(QObject *object, const char *method, const QVariant &arg)
{
    const QMetaObject *meta = object->metaObject();
    const QByteArray signature = QByteArray(method) + "(QVariant)";
    if (meta->indexOfMethod(signature.constData()) < 0)
        return false;
    return QMetaObject::invokeMethod(object, method, Qt::DirectConnection, Q_ARG(QVariant, arg));
}

void HungDrive(benchmark::State &state)
{
    Drives &d = drives();
    if (d.shuttle.isEmpty()) {
        state.SkipWithError("no FUSE exFAT drive here (needs root, loop devices and /dev/fuse)");
        return;
    }
    Resumed resumed;
    const QString card = d.work.filePath(QStringLiteral("A001"));
    if (!QFileInfo::exists(card) && !makeCard(card, 20, 64 * 1024)) {
        state.SkipWithError("can't write the card");
        return;
    }
    std::map<std::string, double> holds;
    int rescues = 0;
    for (auto _ : state) {
        QTemporaryDir home;
        signInOfflineAt(home);
        const QString historyDir = home.filePath(QStringLiteral("history"));
        const QString b1 = d.raid[0] + QStringLiteral("/B1-") + QFileInfo(home.path()).fileName();
        const QString b2 = d.shuttle + QStringLiteral("/B2-") + QFileInfo(home.path()).fileName();
        QDir().mkpath(b1);
        QDir().mkpath(b2);
        QString out;
        if (!run(QStringLiteral(ZELK_OFFLOADCTL), {QStringLiteral("offload"), QStringLiteral("--card"), card, QStringLiteral("--name"),
                                                   QStringLiteral("A001"), QStringLiteral("--project"), QStringLiteral("Bench"),
                                                   QStringLiteral("--dest"), b1, QStringLiteral("--dest"), b2,
                                                   QStringLiteral("--history"), historyDir + QStringLiteral("/history.json")}, &out)) {
            state.SkipWithError(qPrintable(QStringLiteral("offloadctl: ") + out));
            return;
        }
        SettingsStore settings(home.filePath(QStringLiteral("ZELK.json")));
        AppModel model(nullptr, std::make_shared<HistoryStore>(historyDir), &settings);
        model.settings()->setSoundOn(false);
        model.start({QStringLiteral("zelk")}, std::nullopt);
        spinUntil([&] { return model.isStarted() && !model.cardHistory()->records().empty(); }, 20000);
        if (model.cardHistory()->records().empty()) {
            state.SkipWithError("the history did not load");
            return;
        }
        const CardRecord record = model.cardHistory()->records().front();
        const QVariantMap asked{{QStringLiteral("id"), record.id.toString()}};

        HoldWatch watch([&d] { d.resume(); });
        const auto measure = [&](const std::string &name, const std::function<void()> &act, const std::function<bool()> &done) {
            d.stop();
            spinFor(300);
            model.dismissAlert();
            watch.begin();
            act();
            spinUntil(done, 3000);
            spinUntil(done, 12000);
            spinFor(500);
            holds[name + "HoldMs"] = std::max(holds[name + "HoldMs"], watch.longestMs());
            d.resume();
            spinFor(300);
        };
        measure("reverify", [&] { model.backups()->verifyBackups(QVariant(asked)); },
                [&] { return model.backups()->verification().has_value(); });
        model.backups()->setVerification(std::nullopt);
        spinFor(500);
        // Settings' "re-verify a backup folder", the folder picked on the stopped drive.
        auto chooser = std::make_shared<StandInChooser>();
        chooser->answer = {QUrl::fromLocalFile(b2)};
        model.desktop()->setFolderChooser(chooser);
        measure("pickedFolderReverify", [&] { model.backups()->pickBackupToVerify(); },
                [&] { return model.backups()->verification().has_value(); });
        model.backups()->setVerification(std::nullopt);
        spinFor(500);
        // The action menu's look as it opens: asked off the window's thread where the model can,
        // its answer in by the drives' patience.
        measure("onlineCheck", [&] {
            if (!callIfThere(model.backups(), "askOnlineBackup", asked))
                (void)model.backups()->firstOnlineBackup(QVariant(asked));
        }, [] { return false; });
        const auto runOrAlert = [&] { return !model.alert().isEmpty() || (model.runs()->run() && model.runs()->run()->finished); };
        QDir().mkpath(d.shuttle + QStringLiteral("/B3"));
        QDir().mkpath(d.shuttle + QStringLiteral("/B5"));
        measure("recopyOntoStopped", [&] {
            model.backups()->redistribute(record, QUrl::fromLocalFile(d.shuttle + QStringLiteral("/B3")));
        }, runOrAlert);
        if (model.runs()->run())
            spinUntil([&] { return model.runs()->run()->finished && !model.cardHistory()->savePending(); }, 60000), model.dismissRun();
        measure("recopy", [&] {
            const QString b4 = d.raid[1] + QStringLiteral("/B4-") + QFileInfo(home.path()).fileName();
            QDir().mkpath(b4);
            model.backups()->redistribute(record, QUrl::fromLocalFile(b4));
        }, runOrAlert);
        if (model.runs()->run())
            spinUntil([&] { return model.runs()->run()->finished && !model.cardHistory()->savePending(); }, 60000), model.dismissRun();
        measure("startOntoStopped", [&] {
            SourceItem source;
            source.id = QUuid::createUuid();
            source.url = QUrl::fromLocalFile(card);
            source.cardName = QStringLiteral("A001");
            model.runs()->startNewCopy({source}, {QUrl::fromLocalFile(d.shuttle + QStringLiteral("/B5"))}, QStringLiteral("Bench"),
                                       model.runs()->copyPreferences(), QDateTime::currentDateTime());
        }, runOrAlert);
        if (model.runs()->run())
            spinUntil([&] { return model.runs()->run()->finished && !model.cardHistory()->savePending(); }, 60000), model.dismissRun();
        rescues += watch.rescues;
    }
    double longest = 0;
    for (const auto &[name, ms] : holds) {
        state.counters[name] = ms;
        longest = std::max(longest, ms);
    }
    state.counters["driveCallHoldMs"] = longest;
    state.counters["driveCallTargetMs"] = 50;
    state.counters["rescues"] = rescues;
    state.counters["loadAverage"] = loadAverage();
    state.SetLabel(qPrintable(d.kind));
}

// Seconds until a second launch handing in the card ends, with the program started in home.
// With stopFirst, the first launch is stopped (SIGSTOP) once up, and goes on after the second ends.
double handIn(const QString &binary, const QTemporaryDir &home, const QString &card, QString *why, bool stopFirst = false)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QProcess first;
    first.setProcessEnvironment(env);
    first.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    first.setStandardOutputFile(QProcess::nullDevice());
    first.start(binary, {});
    if (!first.waitForStarted()) {
        *why = QStringLiteral("can't start ") + binary;
        return -1;
    }
    // Up once its single-instance socket is there.
    if (!spinUntil([&] { return !QDir(home.filePath(QStringLiteral("run"))).entryList(QDir::System | QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty(); }, 30000))
        spinFor(5000);
    spinFor(1500);
    if (stopFirst)
        ::kill(pid_t(first.processId()), SIGSTOP);
    QElapsedTimer t;
    t.start();
    QProcess second;
    // Told that the first does not answer, the second shows a notice: closed as soon as it is up.
    QProcessEnvironment secondEnv = env;
    if (stopFirst)
        secondEnv.insert(QStringLiteral("ZELK_TEST_NOTICE"), home.filePath(QStringLiteral("notice.txt")));
    second.setProcessEnvironment(secondEnv);
    second.setStandardOutputFile(QProcess::nullDevice());
    second.setStandardErrorFile(QProcess::nullDevice());
    second.start(binary, {QStringLiteral("--source"), card});
    second.waitForFinished(60000);
    const double seconds = t.nsecsElapsed() / 1e9;
    if (stopFirst)
        ::kill(pid_t(first.processId()), SIGCONT);
    first.terminate();
    if (!first.waitForFinished(10000)) {
        drives().resume();
        first.kill();
        first.waitForFinished(10000);
    }
    return seconds;
}

void SecondLaunch(benchmark::State &state)
{
    Drives &d = drives();
    Resumed resumed;
    const QString binary = qEnvironmentVariable("ZELK_BIN", QStringLiteral(ZELK_BINARY));
    const QString card = d.work.filePath(QStringLiteral("A002"));
    if (!QFileInfo::exists(card) && !makeCard(card, 20, 64 * 1024)) {
        state.SkipWithError("can't write the card");
        return;
    }
    double healthy = -1, hung = -1, stopped = -1;
    QString why;
    for (auto _ : state) {
        {
            QTemporaryDir home;
            signInOfflineAt(home);
            healthy = handIn(binary, home, card, &why);
        }
        {
            QTemporaryDir home;
            signInOfflineAt(home);
            stopped = handIn(binary, home, card, &why, true);
        }
        if (!d.shuttle.isEmpty()) {
            QTemporaryDir home;
            signInOfflineAt(home);
            const QString dest = d.shuttle + QStringLiteral("/Launch");
            QDir().mkpath(dest);
            {
                SettingsStore settings;
                (void)settings.setStringList(QStringLiteral("destinations"), {dest});
                (void)settings.setString(QStringLiteral("projectName"), QStringLiteral("Bench"));
            }
            // The daemon stops once the first launch is up: a stuck reader leaves it so.
            std::thread stopper([&d] {
                QThread::msleep(3000);
                d.stop();
            });
            hung = handIn(binary, home, card, &why);
            stopper.join();
            d.resume();
        }
    }
    if (healthy < 0) {
        state.SkipWithError(qPrintable(why));
        return;
    }
    state.counters["handInSeconds"] = healthy;
    if (hung >= 0)
        state.counters["handInHungSeconds"] = hung;
    if (stopped >= 0)
        state.counters["handInFirstStoppedSeconds"] = stopped;
    state.counters["handInTargetSeconds"] = 3;
    state.counters["loadAverage"] = loadAverage();
}

void FourCards(benchmark::State &state)
{
    Drives &d = drives();
    QStringList cards;
    for (int i = 0; i < 4; ++i) {
        const QString card = d.work.filePath(QStringLiteral("C%1").arg(i + 1, 3, 10, QLatin1Char('0')));
        cards << card;
        const bool many = i == 1;
        if (!QFileInfo::exists(card) && !makeCard(card, many ? 3007 : 40, many ? 2048 : 1 << 20)) {
            state.SkipWithError("can't write the cards");
            return;
        }
    }
    double runHold = 0, endHold = 0, addHold = 0;
    for (auto _ : state) {
        QTemporaryDir home;
        signInOfflineAt(home);
        AppShell shell;
        AppModel &model = shell.model();
        if (!openMainWindow(shell)) {
            state.SkipWithError("Main.qml did not load");
            return;
        }
        HoldWatch watch;

        QStringList dests;
        for (const QString &r : d.raid) {
            const QString dest = r + QStringLiteral("/Four-") + QFileInfo(home.path()).fileName();
            QDir().mkpath(dest);
            dests << dest;
        }
        for (const QString &c : cards)
            model.sources()->addSource(QUrl::fromLocalFile(c));
        spinFor(1500);
        // Adding a destination on the set-up page.
        for (const QString &dest : dests) {
            watch.begin();
            model.sources()->addDestination(QUrl::fromLocalFile(dest));
            spinFor(1500);
            addHold = std::max(addHold, watch.longestMs());
        }
        printSamples("adding a destination");
        model.settings()->setProjectName(QStringLiteral("Bench"));
        model.settings()->setSimultaneousCards(1);
        spinUntil([&] { return !model.runs()->startBlocker(QDateTime::currentDateTime()); }, 60000);

        // Each card's end opens a window of a second in which its holds count.
        std::vector<CardRunState::Status> last(cards.size(), CardRunState::Status::queued);
        QElapsedTimer clock;
        clock.start();
        qint64 endWindowUntil = -1;
        HoldWatch ends({}, false);
        const QMetaObject::Connection watchEnds = QObject::connect(model.runs(), &Runs::runChanged, [&] {
            const auto &r = model.runs()->run();
            if (!r)
                return;
            for (size_t i = 0; i < r->cards.size() && i < last.size(); ++i) {
                if (last[i] == CardRunState::Status::running && r->cards[i].status != CardRunState::Status::running) {
                    ends.begin();
                    endWindowUntil = clock.elapsed() + 1000;
                }
                last[i] = r->cards[i].status;
            }
        });
        QTimer endTick;
        QObject::connect(&endTick, &QTimer::timeout, [&] {
            if (endWindowUntil >= 0 && clock.elapsed() > endWindowUntil) {
                endHold = std::max(endHold, ends.longestMs());
                endWindowUntil = -1;
            }
        });
        endTick.start(50);

        watch.begin();
        model.runs()->start();
        spinUntil([&] { return model.runs()->run() && model.runs()->run()->finished && !model.cardHistory()->savePending(); }, 300000);
        spinFor(2000);
        runHold = std::max(runHold, watch.longestMs());
        if (endWindowUntil >= 0)
            endHold = std::max(endHold, ends.longestMs());
        QObject::disconnect(watchEnds);
        printSamples("the run");
        if (!model.runs()->run() || !model.runs()->run()->allGood()) {
            state.SkipWithError(qPrintable(QStringLiteral("the run failed: ") + model.alert()));
            return;
        }
    }
    state.counters["runHoldMs"] = runHold;
    state.counters["cardEndHoldMs"] = endHold;
    state.counters["addDestinationHoldMs"] = addHold;
    state.counters["holdTargetMs"] = 50;
    state.counters["loadAverage"] = loadAverage();
    state.SetLabel(qPrintable(d.kind));
}

void Chooser(benchmark::State &state)
{
    Drives &d = drives();
    if (d.shuttle.isEmpty()) {
        state.SkipWithError("no FUSE exFAT drive here (needs root, loop devices and /dev/fuse)");
        return;
    }
    Resumed resumed;
    const QString inside = d.shuttle + QStringLiteral("/Chooser/Day 1");
    QDir().mkpath(inside);
    qputenv("ZELK_FOLDER_CHOOSER", "zelk");
    double hold = 0;
    int rescues = 0, silent = 0;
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
        spinFor(1500);
        model.sources()->pickFolder(QStringLiteral("选为项目文件夹"), true, true, [](const QList<QUrl> &) {},
                                    QUrl::fromLocalFile(d.shuttle + QStringLiteral("/Chooser")));
        spinFor(1500);
        QObject *sheet = window->findChild<QObject *>(QStringLiteral("folderChooserSheet"));
        QObject *listing = window->findChild<QObject *>(QStringLiteral("chooserListing"));
        if (!sheet || !listing) {
            state.SkipWithError("the folder chooser is not in the window");
            return;
        }
        HoldWatch watch([&d] { d.resume(); });
        d.stop();
        spinFor(300);
        watch.begin();
        for (const QString &path : {inside, d.shuttle}) {
            QMetaObject::invokeMethod(sheet, "go", Q_ARG(QVariant, path));
            spinFor(3000);
            silent += listing->property("silent").toStringList().contains(path);
        }
        hold = std::max(hold, watch.longestMs());
        rescues += watch.rescues;
        QMetaObject::invokeMethod(model.sources()->folderChooserObject(), "cancel");
        d.resume();
        spinFor(500);
        printSamples("the chooser");
    }
    state.counters["chooserHoldMs"] = hold;
    state.counters["holdTargetMs"] = 50;
    state.counters["chooserSaidSilent"] = silent;
    state.counters["rescues"] = rescues;
    state.counters["loadAverage"] = loadAverage();
    state.SetLabel(qPrintable(d.kind));
}

// Whether every view reads the project's drive as silent (or all as answering).
bool everyViewSays(AppModel &model, const QString &project, const QString &drive, bool silent)
{
    const QVariant book = model.projects()->project(QVariant(project));
    const QVariantList drives = book.toMap()[QStringLiteral("settings")].toMap()[QStringLiteral("drives")].toList();
    if (drives.size() != 1 || (drives[0].toMap()[QStringLiteral("answering")] == false) != silent)
        return false;
    if (PickerRow::detail({}, book).contains(QStringLiteral("（没有响应）")) != silent)
        return false;
    auto *rows = model.sources()->property("volumes").value<MapListModel *>();
    if (!rows || SetupRules::volumeAnswers(drive + QStringLiteral("/SilenceBench"), rows->rows()) == silent)
        return false;
    for (const VolumeInfo &v : model.sources()->volumes())
        if (v.url == drive)
            return v.answering != silent;
    return false;
}

void Silence(benchmark::State &state)
{
    Drives &d = drives();
    if (d.shuttle.isEmpty()) {
        state.SkipWithError("no FUSE exFAT drive here (needs root, loop devices and /dev/fuse)");
        return;
    }
    Resumed resumed;
    const QString folder = d.shuttle + QStringLiteral("/SilenceBench");
    QDir().mkpath(folder);
    constexpr int kRounds = 8;
    std::vector<double> shown, back;
    for (auto _ : state) {
        QTemporaryDir home;
        signInOfflineAt(home);
        SettingsStore settings(home.filePath(QStringLiteral("ZELK.json")));
        AppModel model(nullptr, std::make_shared<HistoryStore>(home.filePath(QStringLiteral("history"))), &settings);
        model.settings()->setSoundOn(false);
        model.start({QStringLiteral("zelk")}, std::nullopt);
        spinUntil([&] { return model.isStarted() && !model.sources()->volumes().empty(); }, 20000);
        const auto project = model.projects()->ensureProject(QStringLiteral("Silence"));
        if (!project) {
            state.SkipWithError("no project");
            return;
        }
        model.projects()->rememberDrive(QUrl::fromLocalFile(folder), project->id);
        model.projects()->openProjectPicker({}, false);
        model.projects()->chooseProject(QStringLiteral("Silence"), {});
        model.sources()->addDestination(QUrl::fromLocalFile(folder));
        if (!spinUntil([&] { return everyViewSays(model, QStringLiteral("Silence"), d.shuttle, false); }, 20000)) {
            state.SkipWithError("the project's drive never showed as answering");
            return;
        }
        for (int round = 0; round < kRounds; ++round) {
            // A different moment of the once-a-second looks each round.
            spinFor(1000 + round * 1000 / kRounds);
            QElapsedTimer took;
            took.start();
            d.stop();
            spinUntil([&] { return everyViewSays(model, QStringLiteral("Silence"), d.shuttle, true); }, 15000);
            shown.push_back(double(took.elapsed()));
            took.restart();
            d.resume();
            spinUntil([&] { return everyViewSays(model, QStringLiteral("Silence"), d.shuttle, false); }, 15000);
            back.push_back(double(took.elapsed()));
        }
    }
    double sum = 0;
    for (double ms : shown)
        sum += ms;
    state.counters["silenceShownMs"] = shown.empty() ? 0 : *std::max_element(shown.begin(), shown.end());
    state.counters["silenceShownMeanMs"] = shown.empty() ? 0 : sum / double(shown.size());
    state.counters["silenceTargetMs"] = 2000;
    state.counters["answerShownMs"] = back.empty() ? 0 : *std::max_element(back.begin(), back.end());
    state.counters["loadAverage"] = loadAverage();
    state.SetLabel(qPrintable(d.kind));
}

} // namespace

BENCHMARK(Silence)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(HungDrive)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(Chooser)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(SecondLaunch)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(FourCards)->Unit(benchmark::kSecond)->Iterations(1);

int main(int argc, char **argv)
{
    return frameBenchMain(argc, argv);
}
