#pragma once
// Makes what the views create asynchronously (a Loader with `asynchronous: true`) a few
// milliseconds at a time, with the same time left between two turns for everything else, the
// window's next frame first. Qt's own controller gives a window drawn on the main thread
// (software drawing, or OpenGL without a render thread) ten milliseconds in every fifteen,
// too much of a frame to leave room for anything else.
#include <QBasicTimer>
#include <QObject>
#include <QQmlIncubationController>

class FrameIncubator : public QObject, public QQmlIncubationController {
public:
    static constexpr int kTurnMs = 4;    // one turn's making
    static constexpr int kRestMs = 8;    // between two turns

    using QObject::QObject;

    // Makes at once whatever is still being made: an engine that goes while objects are half
    // made warns of each, and a page cut off halfway would be dropped unfinished anyway.
    void finishNow();

protected:
    void incubatingObjectCountChanged(int count) override;
    void timerEvent(QTimerEvent *event) override;

private:
    QBasicTimer m_next;
};
