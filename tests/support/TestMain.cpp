#include <QGuiApplication>
#include <gtest/gtest.h>

#include "DriveGuard.h"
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
    // Offscreen has no OpenGL: every window of the process draws in software from its first
    // frame, whichever code path makes it (the view harness asks for the same).
    if (qgetenv("QT_QPA_PLATFORM") == "offscreen" && qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"))
        qputenv("QT_QUICK_BACKEND", "software");
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    // A listing a test's model left behind on a silent drive (anyone's on this machine) ends
    // before the statics it reads are destroyed.
    return MainThread::settleLeftovers(RUN_ALL_TESTS());
}
