#pragma once
// Work handed back to the front's thread (the application's: the HTTP front, the routes and
// every connection live there) by the pools' threads that did a request's work.
#include <QPointer>

#include <functional>

namespace FrontThread {

// Runs f on the front's thread, after everything handed over here before it, unless context
// (an object of that thread) is gone by then; f is destroyed there either way, so what it holds
// (a reply, a connection's callback) is never released on the pool's thread. Safe from any
// thread. Every hand-over passes one mutex-guarded line whose wake-up is posted under the same
// mutex, so thread checkers see each one ordered.
void post(QPointer<QObject> context, std::function<void()> f);

} // namespace FrontThread
