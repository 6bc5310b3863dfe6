#pragma once
// What long work the user started asks of the desktop: that the system does not fall into idle
// sleep while it runs (logind's idle-sleep lock), and a named sound from the sound theme when it
// ends. Neither ever waits on the bus or the sound server, and a failure of either is silence.
#include <QString>

#include <memory>

class ProcessActivity {
public:
    ProcessActivity() = default;
    ~ProcessActivity() { end(); }
    ProcessActivity(const ProcessActivity &) = delete;
    ProcessActivity &operator=(const ProcessActivity &) = delete;

    // Asks for the lock without waiting; an answer that comes after end() is let go at once.
    void begin(const QString &reason);
    void end();

private:
    struct Lock;
    std::shared_ptr<Lock> m_lock;
};

namespace SystemSounds {
// The freedesktop sound of that event id ("complete", "dialog-error"), when the theme has it.
// Never waits: the sound library, its sound server or device and the theme are reached on a
// thread of their own, one sound after the other.
void play(const char *eventId);
// Loads the sound library and the run's two sounds ahead of their first play, on that thread.
void prepare();
}
