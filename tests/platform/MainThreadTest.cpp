#include "platform/MainThread.h"

#include <QCoreApplication>
#include <QThread>
#include <QThreadPool>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DriveGuard.h"
#include "WaitFor.h"

// First in this file: the process's very first post comes from a worker, which must not make
// the hand-over belong to that worker's thread.
// The rule this thread lives by is watched in every test program, not only where asked.
TEST(MainThread, EveryTestProgramRunsUnderTheDriveGuardUnlessSwitchedOff)
{
    if (!DriveGuard::built())
        GTEST_SKIP() << "this build leaves the drive guard out";
    if (qgetenv("ZELK_DRIVE_GUARD") == "0")
        GTEST_SKIP() << "ZELK_DRIVE_GUARD=0 leaves it out of this run";
    EXPECT_TRUE(DriveGuard::active());
}

TEST(MainThread, WorkPostedFromOtherThreadsRunsOnTheMainThreadInTheOrderEachPostedIt)
{
    constexpr int kThreads = 3, kEach = 200;
    std::vector<std::vector<int>> seen(kThreads);   // main thread only
    bool elsewhere = false;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i)
                MainThread::post([&, t, i] {
                    elsewhere |= QThread::currentThread() != QCoreApplication::instance()->thread();
                    seen[size_t(t)].push_back(i);
                });
        });
    for (std::thread &t : threads)
        t.join();
    ASSERT_TRUE(waitFor([&] {
        for (const auto &s : seen)
            if (s.size() < size_t(kEach))
                return false;
        return true;
    }));
    EXPECT_FALSE(elsewhere);
    for (const auto &s : seen) {
        ASSERT_EQ(s.size(), size_t(kEach));
        for (int i = 0; i < kEach; ++i)
            EXPECT_EQ(s[size_t(i)], i);
    }
}

// A frame later means after whatever was queued before, and never for a context that went.
TEST(MainThread, AfterAFrameComesAfterQueuedWorkAndNotForAGoneContext)
{
    std::vector<QString> order;
    auto gone = std::make_unique<QObject>();
    QObject stays;
    MainThread::afterAFrame(gone.get(), [&] { order.push_back(QStringLiteral("gone")); });
    MainThread::afterAFrame(&stays, [&] { order.push_back(QStringLiteral("frame")); });
    QMetaObject::invokeMethod(&stays, [&] { order.push_back(QStringLiteral("queued")); }, Qt::QueuedConnection);
    MainThread::post([&] { order.push_back(QStringLiteral("posted")); });
    gone.reset();
    ASSERT_TRUE(waitFor([&] { return order.size() >= 3; }));
    EXPECT_EQ(order, (std::vector<QString>{QStringLiteral("queued"), QStringLiteral("posted"), QStringLiteral("frame")}));
}

// Work handed over for a context runs in line with the rest, and not at all once its context
// went; what it holds is released on the main thread either way, never on the poster's.
TEST(MainThread, WorkPostedForAContextRunsInLineAndNotOnceTheContextWent)
{
    struct Held {
        explicit Held(std::atomic<int> *counter) : elsewhere(counter) {}
        std::atomic<int> *elsewhere;
        ~Held()
        {
            if (QThread::currentThread() != QCoreApplication::instance()->thread())
                ++*elsewhere;
        }
    };
    std::vector<QString> order;   // main thread only
    std::atomic<int> releasedElsewhere{0};
    auto gone = std::make_unique<QObject>();
    QObject stays;
    std::thread([&] {
        MainThread::post(gone.get(), [&, held = std::make_shared<Held>(&releasedElsewhere)] {
            order.push_back(QStringLiteral("gone"));
        });
        MainThread::post(&stays, [&, held = std::make_shared<Held>(&releasedElsewhere)] {
            order.push_back(QStringLiteral("stays"));
        });
        MainThread::post([&] { order.push_back(QStringLiteral("plain")); });
    }).join();
    gone.reset();
    ASSERT_TRUE(waitFor([&] { return order.size() >= 2; }));
    EXPECT_EQ(order, (std::vector<QString>{QStringLiteral("stays"), QStringLiteral("plain")}));
    EXPECT_EQ(releasedElsewhere, 0);
}

// Answers that wait together never hold the window together: after a long one, what waited
// behind it comes in a later turn, once what was queued meanwhile has run.
TEST(MainThread, AnswersAfterALongOneWaitForALaterTurn)
{
    std::vector<QString> order;   // main thread only
    QObject context;
    std::thread([&] {
        MainThread::post([&] {
            // Longer than a turn's slice of a frame.
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
            while (std::chrono::steady_clock::now() < until) {
            }
            order.push_back(QStringLiteral("long"));
        });
        MainThread::post([&] { order.push_back(QStringLiteral("next")); });
    }).join();
    QMetaObject::invokeMethod(&context, [&] { order.push_back(QStringLiteral("queued")); }, Qt::QueuedConnection);
    ASSERT_TRUE(waitFor([&] { return order.size() >= 3; }));
    EXPECT_EQ(order, (std::vector<QString>{QStringLiteral("long"), QStringLiteral("queued"), QStringLiteral("next")}));
}

// An answer that runs an event loop of its own till a later answer comes gets it there.
TEST(MainThread, AnEventLoopInAnAnswerTakesTheAnswersAfterIt)
{
    bool inner = false, outer = false;
    MainThread::post([&] {
        std::thread([&] { MainThread::post([&] { inner = true; }); }).join();
        outer = waitFor([&] { return inner; });
    });
    ASSERT_TRUE(waitFor([&] { return outer || inner; }));
    ASSERT_TRUE(waitFor([&] { return outer; }, 20000)) << "the later answer waited for the one before it to end";
}

namespace {

// A program that lets a pool go whose work, on a drive answering after workMs, ends by writing
// into a static object of the program's own (as a listing files what each drive said), with a
// stray question held for ten minutes where asked. It ends as a program's main does: status 3
// where the program's end takes over, 4 where it returns.
[[noreturn]] void endWithWorkLeftBehind(int workMs, int patienceMs, bool stray)
{
    static std::map<int, std::string> facts;
    facts[0] = "made before the work";
    auto pool = std::make_unique<QThreadPool>();
    pool->start([workMs] {
        std::this_thread::sleep_for(std::chrono::milliseconds(workMs));   // stays: the stand-in drive's late answer
        for (int i = 0; i < 20000; ++i)
            facts[i] = std::string(64, 'x');
        std::fprintf(stderr, "work ended\n");
    });
    MainThread::freeWhenDone(std::move(pool));
    if (stray) {
        std::thread([counted = MainThread::Stray()] {
            std::this_thread::sleep_for(std::chrono::minutes(10));   // stays: a drive that never answers
            facts[1] = "answered at last";
        }).detach();
    }
    std::exit(MainThread::settleLeftovers(3, patienceMs) + 1);
}

} // namespace

// Work left behind ends before the program's end destroys what it reads, and the program then
// ends as usual; work held for longer than the patience, or a stray question that may answer
// at any moment, ends the program at once instead, with its status, the static objects left as
// they are, and one log line saying what it left behind.
TEST(MainThreadDeathTest, TheProgramsEndWaitsForWorkLeftBehindOrEndsAtOnce)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    using testing::AllOf;
    using testing::HasSubstr;
    using testing::Not;
    EXPECT_EXIT(endWithWorkLeftBehind(300, 20000, false), testing::ExitedWithCode(4),
                AllOf(HasSubstr("work ended"), Not(HasSubstr("leaving behind"))));
    EXPECT_EXIT(endWithWorkLeftBehind(600000, 200, false), testing::ExitedWithCode(3),
                AllOf(Not(HasSubstr("work ended")),
                      HasSubstr("ending at once with status 3, leaving behind 1 pool(s) still at work and 0 stray question(s) unanswered\n")));
    EXPECT_EXIT(endWithWorkLeftBehind(300, 20000, true), testing::ExitedWithCode(3),
                AllOf(HasSubstr("work ended"),
                      HasSubstr("ending at once with status 3, leaving behind 0 pool(s) still at work and 1 stray question(s) unanswered\n")));
}
