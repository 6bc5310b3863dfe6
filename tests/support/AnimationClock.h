#pragma once
// A stopped clock for the views' animations: while one exists, every Qt Quick animation of
// this thread moves only when the test steps it, 16 ms a frame, so a frame is read at an exact
// animation time however loaded the machine is. Timers and events keep real time.
//
//   AnimationClock clock;          // installed: animations started from now on wait for it
//   hover(button);
//   clock.step(120);               // the animations are 120 ms on
#include <QAbstractAnimation>
#include <QCoreApplication>

class AnimationClock : public QAnimationDriver {
public:
    AnimationClock()
    {
        install();
        // The animation timer stops its driver when nothing runs and, starting again, counts
        // from the time it stopped: one endless animation keeps it running on this clock alone.
        m_keepRunning.start();
        // Taking over from a running driver, the animation timer counts on from the real time
        // that has passed since its last frame, up to a frame and more on a loaded machine: a
        // frame of no time takes that in now, so the first step is 16 ms for everything that
        // starts after this.
        if (isRunning())
            advance();
    }
    ~AnimationClock() override
    {
        m_keepRunning.stop();
        m_leaving = true;
        uninstall();
    }
    AnimationClock(const AnimationClock &) = delete;
    AnimationClock &operator=(const AnimationClock &) = delete;
    // Time since the animation system started this driver, as it asks for it.
    qint64 elapsed() const override { return m_ms - m_startedAt; }
    qint64 now() const { return m_ms; }
    // Moves time on by `ms` (rounded up to whole frames), one frame at a time, letting the
    // bindings follow each frame.
    void step(int ms)
    {
        for (int done = 0; done < ms; done += kFrame) {
            m_ms += kFrame;
            advance();
            QCoreApplication::processEvents();
        }
    }
    static constexpr int kFrame = 16;

protected:
    void start() override
    {
        m_startedAt = m_ms;
        QAnimationDriver::start();
    }
    // Qt stops its driver while only pauses run and times them with a timer of its own, in real
    // time: this clock keeps running, so pauses too move only when it is stepped.
    void stop() override
    {
        if (m_leaving)
            QAnimationDriver::stop();
    }

private:
    struct Endless : QAbstractAnimation {
        int duration() const override { return -1; }
        void updateCurrentTime(int) override {}
    };
    Endless m_keepRunning;
    qint64 m_ms = 0;
    qint64 m_startedAt = 0;
    bool m_leaving = false;
};
