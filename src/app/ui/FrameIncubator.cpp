#include "FrameIncubator.h"

#include <QTimerEvent>

void FrameIncubator::incubatingObjectCountChanged(int count)
{
    if (count == 0)
        m_next.stop();
    else if (!m_next.isActive())
        m_next.start(kRestMs, Qt::PreciseTimer, this);
}

void FrameIncubator::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_next.timerId()) {
        QObject::timerEvent(event);
        return;
    }
    m_next.stop();
    incubateFor(kTurnMs);
    // The rest is counted from the end of this turn: the window draws in it.
    if (incubatingObjectCount() > 0)
        m_next.start(kRestMs, Qt::PreciseTimer, this);
}

void FrameIncubator::finishNow()
{
    m_next.stop();
    // What one object makes may start making more; a bound keeps a page that keeps adding from
    // holding the quit.
    for (int turn = 0; turn < 100 && incubatingObjectCount() > 0; ++turn)
        incubateFor(1000);
    m_next.stop();
}
