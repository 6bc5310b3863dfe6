#pragma once
// Runs the event loop until a condition holds: for replies that arrive on the main thread.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

template <class Condition>
bool waitFor(Condition done, int msecs = 20000)
{
    QDeadlineTimer deadline(msecs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}
