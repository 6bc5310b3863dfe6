#include <QGuiApplication>
#include <gtest/gtest.h>

#include "DriveGuard.h"
#include "SceneGraph.h"
#include "platform/MainThread.h"

#ifdef ZELK_TSAN_SUPPRESSIONS
// Read by ThreadSanitizer before main; TSAN_OPTIONS given by the caller still win.
extern "C" const char *__tsan_default_options()
{
    return "suppressions=" ZELK_TSAN_SUPPRESSIONS;
}
#endif

// Tests draw PDFs and JPEGs, which need a QGuiApplication; headless runs use the offscreen platform.
int main(int argc, char **argv)
{
    DriveGuard::armForTests(argc, argv);
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    // Offscreen has no OpenGL context to count on: every window of the process draws in software
    // from its first frame, whichever code path or thread makes it and whatever the caller's
    // environment asks for (a GL context that can't be made aborts the whole program). The
    // programs the tests start inherit the choice.
    const bool offscreen = qgetenv("QT_QPA_PLATFORM") == "offscreen";
    if (offscreen)
        qputenv("QT_QUICK_BACKEND", "software");
    QGuiApplication app(argc, argv);
    if (offscreen)
        chooseSceneGraph(true);
    ::testing::InitGoogleTest(&argc, argv);
    // A listing a test's model left behind on a silent drive (anyone's on this machine) ends
    // before the statics it reads are destroyed.
    return MainThread::settleLeftovers(RUN_ALL_TESTS());
}
