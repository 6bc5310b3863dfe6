// Start-up of the application as the program starts it (AppShell: the model built as main()
// builds it, the real Main.qml), signed in, over the history of a long show with clips and their
// thumbnails: 200 cards x 5,000 files in one project, and 1,000 cards x 1,000 files in four.
// Printed beside their targets: the time to the window's first frame (the history is read after
// it), and the longest time the main thread's event loop was held while the history loads and
// the views take it in, after a history change (one more card copied, saved), and while the
// largest project's page opens. Each shape runs in a process of its own, as the program would.
#include "AppShell.h"
#include "HistoryStore.h"
#include "account/AuthStore.h"
#include "model/AppModel.h"
#include "platform/SettingsStore.h"

#include <QCoreApplication>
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

#include "SyntheticHistory.h"

namespace {

constexpr double kFirstFrameTargetMs = 1000;
constexpr double kBlockTargetMs = 50;

// The longest stretch between two turns of the main thread's event loop, in ms, from a timer
// due every 2 ms: a turn that comes late was held by whatever ran before it.
class LoopWatch {
public:
    LoopWatch()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(2);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            if (m_last >= 0)
                m_longest = std::max(m_longest, double(now - m_last) / 1e6);
            m_last = now;
        });
        m_clock.start();
        m_timer.start();
    }
    void reset()
    {
        m_last = -1;
        m_longest = 0;
    }
    double longestMs() const { return m_longest; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = -1;
    double m_longest = 0;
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

void line(const char *what, double ms, double target, bool under)
{
    const bool met = under ? ms < target : ms <= target;
    std::printf("  %-46s %8.1f ms   target %s %4.0f ms   %s\n", what, ms, under ? "< " : "<=", target,
                met ? "met" : "MISSED");
    std::fflush(stdout);
}

// The thumbnails the tiles and clip strips show first: the first two clips of every card.
void writeThumbnails(const std::vector<CardRecord> &history, const QString &folder)
{
    QDir().mkpath(folder);
    QImage image(160, 90, QImage::Format_RGB32);
    int hue = 0;
    for (const CardRecord &card : history) {
        int written = 0;
        for (const FileRecord &f : card.files) {
            if (written == 2)
                break;
            if (!f.clip || !f.clip->thumbnail)
                continue;
            image.fill(QColor::fromHsv((hue += 37) % 360, 160, 200));
            image.save(folder + u'/' + *f.clip->thumbnail, "JPEG", 80);
            ++written;
        }
    }
}

int runShape(int cards, int files, int projects)
{
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
    // Nothing answers: the account stays signed in offline, the update check fails at once.
    qputenv("ZELK_SERVER", "http://127.0.0.1:9");
    {
        const std::vector<CardRecord> history = makeSyntheticHistory(cards, files, projects);
        HistoryStore store;
        if (!store.saveChecked(history).ok()) {
            std::printf("could not write the history\n");
            return 1;
        }
        writeThumbnails(history, store.thumbsDir());
        // A returning user: signed in, guide and intro done with.
        SettingsStore settings;
        (void)settings.setData(AuthStore::kAccountKey, R"({"id":"u1","email":"dit@example.com","name":"林"})");
        (void)settings.setBool(QStringLiteral("onboardingDone"), true);
        (void)settings.setBool(QStringLiteral("introOn"), false);
    }

    std::printf("%d cards x %d files, %d project%s:\n", cards, files, projects, projects == 1 ? "" : "s");
    QElapsedTimer sinceStart;
    sinceStart.start();
    AppShell shell;
    AppModel &model = shell.model();
    QQuickWindow *window = shell.load(QUrl::fromLocalFile(QStringLiteral(ZELK_APP_QML_DIR "/Main.qml")));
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
    spinUntil([&] { return model.isStarted(); });
    spinFor(2000);
    if (model.history().size() != size_t(cards)) {
        std::printf("the history did not load whole (%zu records)\n", model.history().size());
        return 1;
    }
    line("longest event-loop block at start-up", loop.longestMs(), kBlockTargetMs, false);

    // One more card copied: the change is announced, then saved on the history worker.
    CardRecord copied = model.history().back();
    copied.id = QUuid::createUuid();
    copied.cardName = QStringLiteral("B001");
    copied.start = copied.start.addSecs(3600);
    copied.end = copied.end.addSecs(3600);
    loop.reset();
    bool saved = false;
    QString failure;
    model.changeHistory([&copied](std::vector<CardRecord> &history) { history.push_back(std::move(copied)); },
                        [&] { saved = true; }, [&](const OffloadError &e) { failure = e.message; });
    spinUntil([&] { return !model.historySavePending(); });
    spinFor(1000);
    if (!saved) {
        std::printf("the save failed: %s\n", qPrintable(failure.isEmpty() ? model.alert() : failure));
        return 1;
    }
    line("longest event-loop block after a history change", loop.longestMs(), kBlockTargetMs, false);

    loop.reset();
    model.showProject(model.history().back().projectName);
    spinFor(2000);
    line("longest event-loop block opening a project page", loop.longestMs(), kBlockTargetMs, false);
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
    if (args.size() == 4)
        return runShape(args[1].toInt(), args[2].toInt(), args[3].toInt());
    // Each shape in a fresh process: the `App` singleton is registered once per program.
    int failed = 0;
    for (const QStringList &shape : {QStringList{"200", "5000", "1"}, QStringList{"1000", "1000", "4"}}) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(app.applicationFilePath(), shape);
        if (!child.waitForFinished(-1) || child.exitCode() != 0)
            ++failed;
    }
    return failed;
}
