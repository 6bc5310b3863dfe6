// The run page of 10 cards into 4 drives with motion on, on the software scene graph, while
// every card's progress changes every 0.1 s: the time each frame takes the main thread
// (synchronising and drawing), median and worst, over 5 s.
#include "FrameBench.h"
#include "runs/RunRules.h"
#include "ui/Look.h"
#include "ui/UiTypes.h"
#include "ui/Window.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStandardItemModel>
#include <QTimer>
#include <QUuid>
#include <QtQml>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

namespace {

// Position is the contract here: entry r becomes role Qt::UserRole + r in RunPageFrames, and
// cardData fills the same role from entry r of its own list. A role added, removed or moved here
// needs the same change there, or the page reads one value under another's name.
const QStringList kRoles{"id", "cardName", "status", "stage", "fraction", "speed", "eta", "record", "phase", "fileIndex",
                         "fileCount", "currentFile", "failedCount", "pauseReason", "destinations"};

// The run as the page reads `App.runs.run`.
class BenchRun : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject *cards READ cards CONSTANT)
    Q_PROPERTY(QVariantList backupDisks MEMBER backupDisks CONSTANT)
    Q_PROPERTY(int parallelism MEMBER parallelism CONSTANT)
    Q_PROPERTY(bool finished MEMBER finished CONSTANT)
    Q_PROPERTY(bool cancelling MEMBER cancelling CONSTANT)
    Q_PROPERTY(double fraction MEMBER fraction NOTIFY changed)
    Q_PROPERTY(double speed MEMBER speed NOTIFY changed)
    Q_PROPERTY(QVariant eta MEMBER eta NOTIFY changed)
public:
    QObject *cards() { return &list; }
    QStandardItemModel list;
    // Declared CONSTANT, so QML bindings don't watch it: RunPageFrames fills it before the page is
    // created.
    QVariantList backupDisks;
    // Agrees with cardData, where cards 0 to 3 are running and the rest queued.
    int parallelism = 4;
    bool finished = false, cancelling = false;
    double fraction = 0, speed = 0;
    QVariant eta;
Q_SIGNALS:
    // Shared by fraction, speed and eta. The ticker sets all three fields directly and emits once,
    // so bindings re-read them together.
    void changed();
};

// The runs as the page reads `App.runs`: the run and the page's rules.
class BenchRuns : public RunRules {
    Q_OBJECT
    Q_PROPERTY(QObject *run READ run CONSTANT)
public:
    QObject *run() { return &theRun; }
    Q_INVOKABLE void cancel() {}
    BenchRun theRun;
};

class BenchApp : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject *runs READ runs CONSTANT)
    Q_PROPERTY(bool reduceMotion READ reduceMotion CONSTANT)
public:
    QObject *runs() { return &theRuns; }
    bool reduceMotion() const { return false; }
    BenchRuns theRuns;
    // A reference into theRuns, so it has to stay declared after it: members are initialised in
    // declaration order.
    BenchRun &theRun = theRuns.theRun;
};

// One card's roles at a given tick. Progress runs at three rates by i % 3, with a head start of
// 0.02 per card: at tick 50 card 0 is at 0.5, card 1 at 0.5 / 2 + 0.02 = 0.27 and card 3 at 0.56.
// Queued cards show no progress, speed or destinations, but their file index and current file
// still change with each tick.
QMap<int, QVariant> cardData(int i, int tick, int drives)
{
    const double fraction = std::min(1.0, 0.01 * tick / (1 + i % 3) + 0.02 * i);
    QVariantList destinations;
    // Speeds step through 40 to 100 MB/s and differ at every tick: card 2 on drive 1 at tick 5
    // gives 8 % 7 = 1, so 50 MB/s.
    for (int d = 0; d < drives; ++d)
        destinations << QVariantMap{{"path", QStringLiteral("/media/D%1/Backup").arg(d)},
                                    {"bytesPerSecond", 40e6 + 10e6 * ((i + d + tick) % 7)}};
    const QString status = i < 4 ? QStringLiteral("running") : QStringLiteral("queued");
    // In the order of kRoles, and at least as long, since the loop below indexes it by role.
    // Padding i to two digits completes the id's 12-digit last group, which holds for i up to 99.
    const QVariantList values{QUuid::fromString(QStringLiteral("00000000-0000-0000-0000-0000000000%1").arg(i, 2, 10, QLatin1Char('0'))).toString(QUuid::WithoutBraces),
                              QStringLiteral("A%1").arg(i + 1, 3, 10, QLatin1Char('0')), status,
                              i < 4 ? QStringLiteral("拷贝并校验") : QStringLiteral("排队中"), i < 4 ? fraction : 0.0,
                              i < 4 ? 180e6 : 0.0, i < 4 ? QVariant(600.0 - tick) : QVariant(), QVariant(),
                              i < 4 ? QStringLiteral("copying") : QStringLiteral("scanning"), tick % 400, 400,
                              QStringLiteral("A%1/CLIP/C%2.MXF").arg(i).arg(tick), 0, QString(),
                              i < 4 ? destinations : QVariantList()};
    QMap<int, QVariant> roles;
    for (int r = 0; r < kRoles.size(); ++r)
        roles.insert(Qt::UserRole + r, values[r]);
    return roles;
}

// The run page's window: nothing alerts, nothing is modal, nothing quits.
struct BenchWindow : Window {
    void setAlert(const QString &) override {}
    void addAlert(const QString &) override {}
    void replaceAlertLine(const QString &, const QString &) override {}
    void modalOpened(const QString &) override {}
    void modalClosed(const QString &) override {}
    const QStringList &openModals() const override
    {
        // Static because the caller gets a reference that must outlive the call.
        static const QStringList none;
        return none;
    }
    bool quitting() const override { return false; }
    bool updaterWorking() const override { return false; }
    void cancelAutomaticStart() override {}
    void dismissRun() override {}
};

void RunPageFrames(benchmark::State &state)
{
    constexpr int kCards = 10, kDrives = 4;
    BenchApp app;
    // Registered before the component loads, so that the page's `App` resolves to this object. app
    // and look are declared ahead of the engine and so are destroyed after it.
    qmlRegisterSingletonInstance("Zelk", 1, 0, "App", &app);
    BenchWindow benchWindow;
    Look look(benchWindow, app.reduceMotion());
    registerLook([&look] { return &look; });
    QHash<int, QByteArray> names;
    for (int r = 0; r < kRoles.size(); ++r)
        names.insert(Qt::UserRole + r, kRoles[r].toUtf8());
    app.theRun.list.setItemRoleNames(names);
    for (int d = 0; d < kDrives; ++d)
        app.theRun.backupDisks << QVariantMap{{"path", QStringLiteral("/media/D%1").arg(d)}, {"name", QStringLiteral("Drive %1").arg(d)},
                                              {"destinations", QStringList{QStringLiteral("/media/D%1/Backup").arg(d)}}};
    for (int i = 0; i < kCards; ++i) {
        auto *item = new QStandardItem;
        app.theRun.list.appendRow(item);
        // Set after appendRow, because the index exists only once the row does; the model owns the
        // item from then on.
        app.theRun.list.setItemData(app.theRun.list.index(i, 0), cardData(i, 0, kDrives));
    }

    QQmlEngine engine;
    QQuickWindow window;
    window.resize(1100, 740);
    QQmlComponent component(&engine, QUrl::fromLocalFile(QStringLiteral(ZELK_APP_DIR "/runs/RunView.qml")));
    auto *page = qobject_cast<QQuickItem *>(component.create());
    if (!page) {
        state.SkipWithError(qPrintable(component.errorString()));
        return;
    }
    // Sets only the visual parent. The page stays owned by this function, hence the delete at the
    // end.
    page->setParentItem(window.contentItem());
    window.show();

    DrawTimes frames(&window);

    // Outside the benchmark loop, so progress would carry on through further iterations, not
    // restart.
    int tick = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        ++tick;
        for (int i = 0; i < kCards; ++i)
            app.theRun.list.setItemData(app.theRun.list.index(i, 0), cardData(i, tick, kDrives));
        app.theRun.fraction = std::min(1.0, tick * 0.002);
        app.theRun.speed = 720e6;
        app.theRun.eta = 900.0 - tick * 0.1;
        Q_EMIT app.theRun.changed();
    });
    for (auto _ : state) {
        // Drops the times of frames drawn before the measured stretch.
        frames.clear();
        ticker.start(100);
        QElapsedTimer run;
        run.start();
        // processEvents returns when nothing is pending, so this polls instead of sleeping; the 5
        // ms limit keeps a steady flow of events from holding off the check of the clock.
        while (run.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        ticker.stop();
    }
    countFrames(state, frames.ms, "worstFrameMs");
    delete page;
}

} // namespace

// One iteration is the whole 5 s stretch, so the time reported for it is about 5,000 ms whatever
// the frames cost; the results are in the counters.
BENCHMARK(RunPageFrames)->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char **argv)
{
    return frameBenchMain(argc, argv);
}

#include "RunViewBench.moc"
