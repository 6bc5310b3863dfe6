#include "platform/SingleInstance.h"

#include "ChildProcess.h"
#include "ExternalTools.h"
#include "PrivateModes.h"
#include "TestFiles.h"
#include "HistoryStore.h"
#include "WaitFor.h"
#include "platform/SettingsStore.h"

#include <QDir>
#include <QFile>
#include <QDirIterator>
#include <QFileInfo>
#include <QLocalSocket>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <iostream>
#include <csignal>
#include <thread>

namespace {

// The program as a user starts it, on a home of the test's own, offscreen, with an account
// server that is not there.
struct Home {
    QTemporaryDir dir;
    QString runtime = dir.filePath(QStringLiteral("run"));

    Home()
    {
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("HOME", dir.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", dir.filePath(QStringLiteral("config")).toUtf8());
        qputenv("XDG_DATA_HOME", dir.filePath(QStringLiteral("data")).toUtf8());
        qputenv("XDG_RUNTIME_DIR", runtime.toUtf8());
        qputenv("QT_QPA_PLATFORM", "offscreen");
        qputenv("ZELK_SERVER", "http://127.0.0.1:9");
    }
    // The one the program makes for this home.
    std::unique_ptr<SingleInstance> instance() const
    {
        return std::make_unique<SingleInstance>(HistoryStore::defaultDir() + QLatin1Char('\n') + SettingsStore::defaultPath(),
                                                runtime);
    }
    static bool start(ChildProcess &app, const QStringList &args = {})
    {
        app.setStdout(ChildProcess::Output::discard);
        app.setStderr(ChildProcess::Output::capture);
        return app.start(QStringLiteral(ZELK_APP_BIN), args);
    }
};

} // namespace

TEST(SingleInstance, ASecondLaunchBringsTheFirstForwardAndEnds)
{
    Home home;
    const QString socket = home.instance()->socketPath();
    ChildProcess first;
    ASSERT_TRUE(Home::start(first)) << first.errorString().toStdString();
    ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(socket) || !first.running(); }, 20000));
    ASSERT_TRUE(first.running()) << first.readAllStandardError().constData();

    // Answered by the first (its window shown) before the second ends, with success.
    ChildProcess second;
    ASSERT_TRUE(Home::start(second));
    ASSERT_TRUE(second.waitForFinished(15000));
    EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().constData();
    EXPECT_TRUE(first.running());
    EXPECT_EQ(home.instance()->claim(), SingleInstance::Claim::forwarded);

    // A first that doesn't answer still keeps a second from running beside it; the user is told
    // so in a window, with the card it was handed and takes once it goes on.
    ASSERT_EQ(::kill(first.pid(), SIGSTOP), 0);
    const QString card = home.dir.filePath(QStringLiteral("卡 A001"));
    ASSERT_TRUE(QDir().mkpath(card));
    const QString notice = home.dir.filePath(QStringLiteral("notice.txt"));
    qputenv("ZELK_TEST_NOTICE", notice.toUtf8());
    ChildProcess third;
    const bool started = Home::start(third, {QStringLiteral("--source"), card});
    qunsetenv("ZELK_TEST_NOTICE");
    ASSERT_TRUE(started);
    ASSERT_TRUE(third.waitForFinished(30000));
    const QByteArray said = third.readAllStandardError();
    EXPECT_EQ(third.exitCode(), 1) << said.constData();
    QFile shown(notice);
    ASSERT_TRUE(shown.open(QIODevice::ReadOnly)) << "no window was shown: " << said.constData();
    EXPECT_EQ(QString::fromUtf8(shown.readAll()), QStringLiteral("ZELK 已在运行，但没有响应。\n已交给它、待它响应后加入的卡：") + card);
    EXPECT_TRUE(said.contains("ZELK 已在运行，但没有响应。"));
    ASSERT_EQ(::kill(first.pid(), SIGCONT), 0);

    // Killed, the first leaves its lock and socket: the next launch takes them over.
    ASSERT_EQ(::kill(first.pid(), SIGKILL), 0);
    first.waitForFinished(5000);
    ChildProcess fourth;
    ASSERT_TRUE(Home::start(fourth));
    const QString lock = home.instance()->lockPath();
    const auto holder = [&] {
        QFile f(lock);
        return f.open(QIODevice::ReadOnly) ? f.readLine().trimmed() : QByteArray();
    };
    ASSERT_TRUE(waitFor([&] { return !fourth.running() || holder() == QByteArray::number(fourth.pid()); }, 20000));
    ASSERT_TRUE(fourth.running()) << fourth.readAllStandardError().constData();
    EXPECT_EQ(home.instance()->claim(), SingleInstance::Claim::forwarded);
    ASSERT_EQ(::kill(fourth.pid(), SIGTERM), 0);
    EXPECT_TRUE(fourth.waitForFinished(5000));
    EXPECT_EQ(fourth.exitCode(), 0);
}

// A card named on the command line of a second launch is copied by the first: started with a
// copy waiting for its cards, the first ZELK takes the second's --source and copies it.
TEST(SingleInstance, ASecondLaunchsCardIsCopiedByTheFirst)
{
    Home home;
    const QString card = home.dir.filePath(QStringLiteral("卡 A001")), shuttle = home.dir.filePath(QStringLiteral("Shuttle"));
    const QMap<QString, QByteArray> files{{QStringLiteral("CLIP/C0001.MP4"), QByteArray(300'000, 'a')},
                                          {QStringLiteral("CLIP/C0002.MP4"), QByteArray(200'000, 'b')}};
    for (auto it = files.begin(); it != files.end(); ++it) {
        QDir().mkpath(QFileInfo(card + QLatin1Char('/') + it.key()).path());
        QFile f(card + QLatin1Char('/') + it.key());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write(*it) == it->size());
    }
    ASSERT_TRUE(QDir().mkpath(shuttle));
    qputenv("ZELK_TEST_ACTION", ("copy:Show:" + shuttle).toUtf8());
    ChildProcess first;
    const bool started = Home::start(first);
    qunsetenv("ZELK_TEST_ACTION");
    ASSERT_TRUE(started) << first.errorString().toStdString();
    const QString socket = home.instance()->socketPath();
    ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(socket) || !first.running(); }, 20000));

    ChildProcess second;
    ASSERT_TRUE(Home::start(second, {QStringLiteral("--source"), card}));
    ASSERT_TRUE(second.waitForFinished(15000));
    EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().constData();

    // The copy lands in the shuttle drive, each file whole.
    const auto copied = [&] {
        for (auto it = files.begin(); it != files.end(); ++it) {
            QDirIterator found(shuttle, {QFileInfo(it.key()).fileName()}, QDir::Files, QDirIterator::Subdirectories);
            if (!found.hasNext())
                return false;
            QFile f(found.next());
            if (!f.open(QIODevice::ReadOnly) || f.readAll() != *it)
                return false;
        }
        return true;
    };
    EXPECT_TRUE(waitFor([&] { return copied() || !first.running(); }, 60000)) << first.readAllStandardError().constData();
    EXPECT_TRUE(first.running());
    ::kill(first.pid(), SIGTERM);
    first.waitForFinished(10000);
}

// In one process: the first claim listens and hears a later one, with its folders in order
// whatever their names hold.
TEST(SingleInstance, TheFirstClaimHearsALaterOne)
{
    QTemporaryDir dir;
    SingleInstance one(QStringLiteral("key"), dir.path());
    ASSERT_EQ(one.claim(), SingleInstance::Claim::first);
    QList<QList<QUrl>> asked;
    QObject::connect(&one, &SingleInstance::activationRequested, [&](const QList<QUrl> &sources) { asked << sources; });
    // Heard only once it can answer: a later launch meanwhile finds no one listening.
    EXPECT_FALSE(QFileInfo::exists(one.socketPath()));
    one.listen();
    const QList<QUrl> sources{QUrl::fromLocalFile(QStringLiteral("/media/dit/卡 A001")),
                              QUrl::fromLocalFile(QStringLiteral("/media/dit/two\nlines %41 #1?")),
                              QUrl::fromLocalFile(QStringLiteral("/media/dit/B002"))};
    // The asking side blocks; the answering side needs this thread's events, so ask from another.
    for (const QList<QUrl> &handed : {QList<QUrl>{}, sources}) {
        std::atomic<int> claimed{-1};
        std::thread later([&] { claimed = int(SingleInstance(QStringLiteral("key"), dir.path()).claim(handed)); });
        EXPECT_TRUE(waitFor([&] { return claimed >= 0; }, 10000));
        later.join();
        EXPECT_EQ(claimed, int(SingleInstance::Claim::forwarded));
    }
    EXPECT_EQ(asked, (QList<QList<QUrl>>{{}, sources}));

    // Anything but a request is not answered, and shows nothing.
    for (const QByteArray &request : {QByteArray("source http://example.org/x\nshow\n"), QByteArray("source \nshow\n"),
                                      QByteArray("hello\nshow\n"), QByteArray(2 << 20, 'x')}) {
        QLocalSocket peer;
        peer.connectToServer(one.socketPath());
        ASSERT_TRUE(waitFor([&] { return peer.state() == QLocalSocket::ConnectedState; }, 5000));
        peer.write(request);
        EXPECT_TRUE(waitFor([&] { return peer.state() == QLocalSocket::UnconnectedState; }, 5000)) << request.left(40).constData();
        EXPECT_FALSE(peer.readAll().contains("shown"));
    }
    EXPECT_EQ(asked.size(), 2);
    // Another key is another user's ZELK.
    SingleInstance other(QStringLiteral("other key"), dir.path());
    EXPECT_EQ(other.claim(), SingleInstance::Claim::first);
}

// Everything a start keeps of the user's is private under a desktop's umask, what an earlier
// version left open included: the settings' kept copies, the caches Qt fills (compiled QML, the
// shader cache) and the single-instance lock.
TEST(SingleInstance, AStartLeavesEveryFileItKeepsPrivate)
{
    Home home;
    const QString cache = home.dir.filePath(QStringLiteral("cache")), config = home.dir.filePath(QStringLiteral("config/ZELK"));
    qputenv("XDG_CACHE_HOME", cache.toUtf8());
    const auto restore = qScopeGuard([] { qunsetenv("XDG_CACHE_HOME"); });
    const UmaskScope desktop(022);
    const QString shaderCache = cache + QStringLiteral("/qtshadercache-") + QSysInfo::buildAbi();
    // An earlier version's files, 0644 in 0755 folders.
    const QStringList earlier{config + QStringLiteral("/ZELK.json.unreadable-20250101T000000Z"),
                              cache + QStringLiteral("/ZELK/ZELK/qmlcache/0123abcd.qmlc"),
                              shaderCache + QStringLiteral("/0123abcd")};
    for (const QString &path : earlier) {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        writeFile(path, "{\"cut");
    }
    ASSERT_EQ(statModes(earlier), QStringList(earlier.size(), QStringLiteral("644")));
    // Every folder and file under roots, as find reads their modes: those not as wanted.
    const auto notPrivate = [](const QStringList &roots) {
        QStringList out;
        for (const QString &root : roots) {
            const ToolRun r = runTool(QStringLiteral("find"), {root, QStringLiteral("-printf"), QStringLiteral("%y %m %p\\n")});
            for (const QString &line : QString::fromUtf8(r.out).split(u'\n', Qt::SkipEmptyParts))
                if (!line.startsWith(QStringLiteral("d 700 ")) && !line.startsWith(QStringLiteral("f 600 ")))
                    out << line;
        }
        return out;
    };

    ChildProcess app;
    ASSERT_TRUE(Home::start(app)) << app.errorString().toStdString();
    const QString socket = home.instance()->socketPath(), lock = home.instance()->lockPath();
    ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(socket) || !app.running(); }, 20000));
    ASSERT_TRUE(app.running()) << app.readAllStandardError().constData();
    EXPECT_EQ(statModes({lock}), QStringList{QStringLiteral("600")});
    // While it runs, every folder is private and so is what the earlier version left; what Qt
    // writes meanwhile takes the umask's mode inside them.
    EXPECT_EQ(statModes(earlier), QStringList(earlier.size(), QStringLiteral("600")));
    EXPECT_EQ(notPrivate({config, cache + QStringLiteral("/ZELK"), shaderCache}).filter(QRegularExpression(QStringLiteral("^(?!f )"))),
              QStringList());

    // What Qt cached while it ran is private once it has ended.
    ASSERT_EQ(::kill(app.pid(), SIGTERM), 0);
    ASSERT_TRUE(app.waitForFinished(10000));
    EXPECT_EQ(app.exitCode(), 0);
    EXPECT_EQ(notPrivate({config, cache + QStringLiteral("/ZELK"), shaderCache}).join(u'\n').toStdString(), "");
    EXPECT_EQ(readFile(earlier[0]), "{\"cut");
}

// What a start writes into the home while it runs is the user's alone under a desktop's umask,
// also what libraries write in the program's process: a start on a real window (Qt's and the
// graphics driver's shader caches, the compiled QML) that plays a sound at the end of a copy (the
// sound library's cache), and the test state file. The copy it makes on a drive keeps the
// umask's modes, as the README gives them.
TEST(SingleInstance, AStartThatPlaysASoundAndDrawsTheWindowKeepsWhatItWritesPrivateWhileRunning)
{
    Home home;
    const QString cache = home.dir.filePath(QStringLiteral("cache")), state = home.dir.filePath(QStringLiteral("state.json"));
    const QString card = home.dir.filePath(QStringLiteral("card/A001")), drive = home.dir.filePath(QStringLiteral("drive")),
                  other = home.dir.filePath(QStringLiteral("other"));
    qputenv("XDG_CACHE_HOME", cache.toUtf8());
    const UmaskScope desktop(022);
    writeFile(card + QStringLiteral("/CLIP/C0001.MOV"), QByteArray(200000, 'a'));
    writeFile(card + QStringLiteral("/CLIP/C0002.MOV"), QByteArray(100000, 'b'));
    ASSERT_TRUE(QDir().mkpath(drive) && QDir().mkpath(other));
    const ToolRun copied = runTool(QStringLiteral(ZELK_OFFLOADCTL),
                                   {QStringLiteral("offload"), QStringLiteral("--card"), card, QStringLiteral("--name"), QStringLiteral("A001"),
                                    QStringLiteral("--dest"), drive, QStringLiteral("--history"),
                                    home.dir.filePath(QStringLiteral("data/ZELK Offload/history.json"))});
    ASSERT_EQ(copied.exitCode, 0) << copied.err.toStdString();

    // A real window where an X server can be had: the scene graph draws through OpenGL.
    ChildProcess x;
    QString display;
    if (!QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty()) {
        x.setStdout(ChildProcess::Output::capture);
        x.setStderr(ChildProcess::Output::discard);
        ASSERT_TRUE(x.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                                     QStringLiteral("0"), QStringLiteral("1280x1024x24"), QStringLiteral("-nolisten"),
                                                     QStringLiteral("tcp")}));
        QByteArray said;
        ASSERT_TRUE(waitFor([&] { x.waitForOutput(100); said += x.readAllStandardOutput(); return said.contains('\n') || !x.running(); }, 20000));
        display = u':' + QString::fromLatin1(said.trimmed());
    } else {
        std::cout << "[  SKIPPED ] no Xvfb: the window is drawn offscreen, without OpenGL\n";
    }
    const auto restore = qScopeGuard([] {
        for (const char *name : {"XDG_CACHE_HOME", "ZELK_TEST_ACTION", "ZELK_TEST_STATE", "ZELK_REDUCE_MOTION", "DISPLAY"})
            qunsetenv(name);
        qputenv("QT_QPA_PLATFORM", "offscreen");
    });
    if (!display.isEmpty()) {
        qputenv("DISPLAY", display.toUtf8());
        qputenv("QT_QPA_PLATFORM", "xcb");
    }
    // The copy once more to another folder: its run ends with a sound.
    qputenv("ZELK_TEST_ACTION", ("recopy:A001:" + other).toUtf8());
    qputenv("ZELK_TEST_STATE", state.toUtf8());
    qputenv("ZELK_REDUCE_MOTION", "1");

    ChildProcess app;
    ASSERT_TRUE(Home::start(app)) << app.errorString().toStdString();
    const auto soundCache = [&] { return QDir(cache).entryList({QStringLiteral("event-sound-cache.tdb.*")}, QDir::Files); };
    const auto recopied = [&] { return QFileInfo::exists(other + QStringLiteral("/A001/CLIP/C0002.MOV")); };
    ASSERT_TRUE(waitFor([&] { return (recopied() && !soundCache().isEmpty() && QFileInfo::exists(state)) || !app.running(); }, 60000))
        << "recopied " << recopied() << ", sound cache " << soundCache().join(u' ').toStdString();
    ASSERT_TRUE(app.running()) << app.readAllStandardError().constData();

    // Every entry under root as find prints it ("f 644 PATH"), root itself left out.
    const auto entries = [](const QString &root) {
        const ToolRun r = runTool(QStringLiteral("find"), {root, QStringLiteral("-mindepth"), QStringLiteral("1"), QStringLiteral("-printf"),
                                                           QStringLiteral("%y %m %p\\n")});
        return QString::fromUtf8(r.out).split(u'\n', Qt::SkipEmptyParts);
    };
    const auto notPrivate = [&] {
        QStringList out;
        for (const QString &line : entries(cache))
            if (!line.startsWith(QStringLiteral("d 700 ")) && !line.startsWith(QStringLiteral("f 600 ")))
                out << line;
        return out;
    };
    // Made private as they come, while the program runs.
    EXPECT_TRUE(waitFor([&] { return notPrivate().isEmpty(); }, 5000)) << notPrivate().join(u'\n').toStdString();
    EXPECT_FALSE(soundCache().isEmpty());
    if (!display.isEmpty()) {
        EXPECT_FALSE(entries(cache).filter(QStringLiteral("shader")).isEmpty()) << entries(cache).join(u'\n').toStdString();
    }
    EXPECT_EQ(statModes({state}), QStringList{QStringLiteral("600")});
    // The copies on the drive are as the umask makes them: 0644 files in 0755 folders.
    for (const QString &line : entries(other))
        EXPECT_TRUE(line.startsWith(QStringLiteral("d 755 ")) || line.startsWith(QStringLiteral("f 644 "))) << line.toStdString();
    EXPECT_FALSE(entries(other).filter(QStringLiteral(".mhl")).isEmpty());

    ASSERT_EQ(::kill(app.pid(), SIGTERM), 0);
    ASSERT_TRUE(app.waitForFinished(10000));
    if (x.running()) {
        ::kill(x.pid(), SIGTERM);
        x.waitForFinished(10000);
    }
}
