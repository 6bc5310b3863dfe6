#include <QGuiApplication>
#include <gtest/gtest.h>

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
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
