#include "platform/SingleInstance.h"

#include "ChildProcess.h"
#include "HistoryStore.h"
#include "WaitFor.h"
#include "platform/SettingsStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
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
    static bool start(ChildProcess &app)
    {
        app.setStdout(ChildProcess::Output::discard);
        app.setStderr(ChildProcess::Output::capture);
        return app.start(QStringLiteral(ZELK_APP_BIN), {});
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

    // A first that doesn't answer still keeps a second from running beside it.
    ASSERT_EQ(::kill(first.pid(), SIGSTOP), 0);
    ChildProcess third;
    ASSERT_TRUE(Home::start(third));
    ASSERT_TRUE(third.waitForFinished(20000));
    EXPECT_EQ(third.exitCode(), 1);
    EXPECT_TRUE(third.readAllStandardError().contains("ZELK 已在运行，但没有响应。"));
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

// In one process: the first claim listens and hears a later one.
TEST(SingleInstance, TheFirstClaimHearsALaterOne)
{
    QTemporaryDir dir;
    SingleInstance one(QStringLiteral("key"), dir.path());
    ASSERT_EQ(one.claim(), SingleInstance::Claim::first);
    int asked = 0;
    QObject::connect(&one, &SingleInstance::activationRequested, [&] { ++asked; });
    // The asking side blocks; the answering side needs this thread's events, so ask from another.
    std::atomic<int> claimed{-1};
    std::thread later([&] { claimed = int(SingleInstance(QStringLiteral("key"), dir.path()).claim()); });
    EXPECT_TRUE(waitFor([&] { return claimed >= 0; }, 10000));
    later.join();
    EXPECT_EQ(claimed, int(SingleInstance::Claim::forwarded));
    EXPECT_EQ(asked, 1);
    // Another key is another user's ZELK.
    SingleInstance other(QStringLiteral("other key"), dir.path());
    EXPECT_EQ(other.claim(), SingleInstance::Claim::first);
}
