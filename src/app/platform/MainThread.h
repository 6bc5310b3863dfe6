#pragma once
// Work handed to the main thread: from any other thread, in the order posted, or later on the
// main thread itself, once the window has had its next frame.
#include <QObject>

#include <functional>
#include <memory>

class QThreadPool;

namespace MainThread {

// Runs f on the main thread's event loop, after everything posted here before it; f is
// destroyed there too. Safe from any thread, also before the first post of the main thread.
// Every hand-over passes through one mutex-guarded queue (the wake-up event is posted under the
// same mutex), so thread checkers see each one ordered. Answers waiting together take turns of
// a few milliseconds each, with input, timers and frames between them. Without an application
// nothing runs.
void post(std::function<void()> f);
// The same, dropped unrun when context (an object of the main thread, alive at the call) is gone
// by then. Only the main thread looks at whether it is.
void post(QObject *context, std::function<void()> f);

// Runs step on the main thread a frame's time later, unless context is gone: input, timers and
// the window's next frame come first. A queued call, or a timer due at once, would run in the
// same pass as the events posted before it, and before the window draws again, holding one
// frame for both.
void afterAFrame(QObject *context, std::function<void()> step);

// Lets a pool go without this thread waiting for it: at once where its work is done, else its
// work (held on a drive that keeps silent) ends on a thread of its own and the pool is freed
// here afterwards. Nothing the work reports may reach an object gone by then.
void freeWhenDone(std::unique_ptr<QThreadPool> pool);

// A thread that may run on past the end of main() (a question held by a drive that never
// answers) is counted from before it is made to the last thing it does: it holds one of these,
// made before the thread and moved into it, e.g. `std::thread([stray = MainThread::Stray()] {...})`.
class Stray {
public:
    Stray();
    Stray(Stray &&other) noexcept;
    Stray(const Stray &) = delete;
    Stray &operator=(const Stray &) = delete;
    Stray &operator=(Stray &&) = delete;
    ~Stray();

private:
    bool m_counted = true;  // false once moved from
};

// For the end of main(), once every object that may have left work behind is gone: waits up to
// patienceMs for the pools freeWhenDone let go (a listing gives up on a silent drive within its
// own patience) and returns status. Work still held after that, or any stray thread (which may
// end at any moment), would run on into the static objects the process's end destroys: the
// process ends here instead, at once, with status and its output flushed, after one log line
// that says what it left behind.
int settleLeftovers(int status, int patienceMs = 5000);

} // namespace MainThread
