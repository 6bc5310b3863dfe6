#include "platform/MainThread.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "WaitFor.h"

// First in this file: the process's very first post comes from a worker, which must not make
// the hand-over belong to that worker's thread.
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
