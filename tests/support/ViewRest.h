#pragma once
// A view at rest, for its picture: the images it loads have come (or failed), and the
// animations running, with those they start, have played a given time on at once, on a
// stopped clock, instead of a wait in real time. What a real-time timer brings is the test's to
// wait for, by the state it sets.
//
//   ASSERT_SOON(view->property("landed").toBool());   // set by a timer
//   EXPECT_TRUE(settle(h->window(), 1200));          // the entrance has played out
//   h->saveScreen("result");
#include "AnimationClock.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QtTest/QTest>

// True while an image under `item` is loading.
inline bool imageLoading(const QQuickItem *item)
{
    // QQuickImageBase::Status: Null, Ready, Loading, Error.
    if (item->inherits("QQuickImageBase") && item->property("status").toInt() == 2)
        return true;
    for (const QQuickItem *child : item->childItems())
        if (imageLoading(child))
            return true;
    return false;
}

// Waits (up to 15 s) for the window's images, then plays its animations `ms` on. False when an
// image was still loading.
inline bool settle(QQuickWindow *window, int ms)
{
    const auto loaded = [&] { return !imageLoading(window->contentItem()); };
    if (!QTest::qWaitFor(loaded, 15000))
        return false;
    {
        AnimationClock clock;
        clock.step(ms);
    }
    return QTest::qWaitFor(loaded, 15000);   // what the animations brought in
}

// Waits for the window to draw a frame: the layouts that were pending (positioners, anchors)
// are done and what asked to be redrawn is drawn.
inline bool frameDrawn(QQuickWindow *window, int msecs = 15000)
{
    bool swapped = false;
    QObject guard;
    QObject::connect(window, &QQuickWindow::frameSwapped, &guard, [&] { swapped = true; }, Qt::QueuedConnection);
    window->update();
    return QTest::qWaitFor([&] { return swapped; }, msecs);
}
