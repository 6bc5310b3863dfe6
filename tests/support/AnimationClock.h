#pragma once
// Drives every animation of the thread by hand while it lives, so a view test reads a frame at
// an exact time into an animation however loaded the machine is:
//
//   AnimationClock clock;          // from here on nothing moves on its own
//   h.click("backButton");
//   clock.advance(100);            // 100 ms later, in 16 ms frames
//   EXPECT_GT(pane->opacity(), 0);
//
// Animations started before it keep their progress and go on from there.
#include <QAbstractAnimation>
#include <QAnimationDriver>
#include <QCoreApplication>

#include <algorithm>

class AnimationClock : public QAnimationDriver {
public:
    AnimationClock()
    {
        install();
        // The animation timer stops its driver when nothing runs and starts it again on the
        // wall clock; one endless animation keeps it on this clock alone.
        m_keepRunning.start();
        // A first frame at 0: the wall-clock time since the last frame never reaches an animation.
        QCoreApplication::processEvents();
        QAnimationDriver::advance();
    }
    ~AnimationClock() override
    {
        m_keepRunning.stop();
        uninstall();
    }
    AnimationClock(const AnimationClock &) = delete;
    AnimationClock &operator=(const AnimationClock &) = delete;

    qint64 elapsed() const override { return m_elapsed; }

    // Moves time on by `ms` in display frames of at most `frame` ms each.
    void advance(int ms, int frame = 16)
    {
        while (ms > 0) {
            // What a frame sees: bindings, loaders and animations started since the last one.
            QCoreApplication::processEvents();
            const int step = std::min(ms, frame);
            m_elapsed += step;
            ms -= step;
            QAnimationDriver::advance();
        }
        QCoreApplication::processEvents();
    }

private:
    struct Endless : QAbstractAnimation {
        int duration() const override { return -1; }
        void updateCurrentTime(int) override {}
    };
    qint64 m_elapsed = 0;
    Endless m_keepRunning;
};
