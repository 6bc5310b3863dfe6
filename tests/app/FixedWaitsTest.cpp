// Fixed waits in the tests, counted file by file: a wait that stands for a condition holds on one
// machine and fails on a slower one, so a test waits for the condition itself (waitFor,
// QTest::qWaitFor). What stays is a wait that shows something does NOT happen, said so beside
// it ("stays: ..."), pacing that a test means, and the sleeps of a polling loop or a stand-in.
// A new fixed wait shows here with its line; where it must stay, raise its file's count.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <map>

namespace {

const QString kTests = QDir::cleanPath(QStringLiteral(ZELK_FIXTURES "/.."));

// spin(ms) and qWait(ms) with the sleeps of threads and processes; a wait on a condition that
// never holds, for a fixed time (waitFor([] { return false; }, 300)); an event loop a timer ends.
// The same as this grep finds, lines of comments left out:
//   grep -rnE '\b(qWait|spin|sleep|usleep|msleep|sleep_for) *\(|\{ *return false; *\} *, *[0-9]|singleShot *\([^;]*QEventLoop::quit'
const QRegularExpression kFixedWait(QStringLiteral(
    R"re(\b(?:qWait|spin|sleep|usleep|msleep|sleep_for)\s*\(|\{ *return false; *\} *, *\d|singleShot *\([^;\n]*QEventLoop::quit)re"));

// The most fixed waits each file may hold; a file not listed holds none.
const std::map<QString, int> kAllowed{
    {"account/AuthStoreTest.cpp", 7},
    {"account/CloudSyncTest.cpp", 2},
    {"app/AppShellTest.cpp", 2},
    {"app/RealScreensTest.cpp", 5},
    {"engine/HistoryStoreTest.cpp", 2},
    {"engine/ManifestReaderTest.cpp", 2},
    {"engine/OffloadEngineTest.cpp", 1},
    {"engine/OffloadRunTest.cpp", 6},
    {"engine/PlatformFilesTest.cpp", 1},
    {"engine/ProxyQueueTest.cpp", 1},
    {"engine/VerifierTest.cpp", 1},
    {"engine/VolumeRootTest.cpp", 1},
    {"feedback/FeedbackWindowTest.cpp", 1},
    {"model/AppModelTest.cpp", 3},
    {"platform/CardScannerTest.cpp", 1},
    {"platform/CompletionNotificationsTest.cpp", 1},
    {"platform/DesktopMotionTest.cpp", 1},
    {"platform/FileManagerTest.cpp", 1},
    {"platform/MainThreadTest.cpp", 2},
    {"platform/MountMonitorTest.cpp", 1},
    {"platform/SettingsStoreTest.cpp", 6},
    {"projects/ProjectPickerViewTest.cpp", 1},
    {"projects/ProjectViewTest.cpp", 1},
    {"proxies/FilmGateTest.cpp", 1},
    {"quit/QuitControllerTest.cpp", 2},
    {"runs/AppModelRunsTest.cpp", 20},
    {"runs/RunViewTest.cpp", 1},
    {"server/ZelkServerTest.cpp", 10},
    {"setup/AppModelVolumesTest.cpp", 6},
    {"setup/AutoStartTest.cpp", 2},
    {"setup/CardDetectionTest.cpp", 1},
    {"setup/CardScansTest.cpp", 3},
    {"setup/SetupListsTest.cpp", 14},
    {"support/ChildProcess.cpp", 1},
    {"support/LoopVolume.cpp", 1},
    {"support/MainThreadWatch.h", 1},
    {"support/PrivateBus.cpp", 2},
    {"support/WaitFor.h", 1},
    {"ui/IntroTest.cpp", 1},
    {"ui/OnboardingTest.cpp", 3},
    {"ui/ThemeGalleryTest.cpp", 1},
    {"update/UpdaterTest.cpp", 2},
};

// The text with its comments blanked out, lines kept where they were.
QString code(QString text)
{
    static const QRegularExpression comment(QStringLiteral(R"re(/\*.*?\*/|//[^\n]*)re"),
                                            QRegularExpression::DotMatchesEverythingOption);
    QRegularExpressionMatchIterator it = comment.globalMatch(text);
    QList<QRegularExpressionMatch> found;
    while (it.hasNext())
        found << it.next();
    for (auto m = found.crbegin(); m != found.crend(); ++m) {
        QString blank = m->captured();
        for (QChar &c : blank)
            if (c != QLatin1Char('\n'))
                c = QLatin1Char(' ');
        text.replace(m->capturedStart(), m->capturedLength(), blank);
    }
    return text;
}

// Each file's fixed waits, as "file:line: the line".
std::map<QString, QStringList> fixedWaits(const QString &root)
{
    std::map<QString, QStringList> waits;
    QDirIterator files(root, {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        const QString name = QDir(root).relativeFilePath(path);
        if (name == QLatin1String("app/FixedWaitsTest.cpp"))
            continue;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QString original = QString::fromUtf8(file.readAll());
        const QString text = code(original);
        const QStringList lines = original.split(QLatin1Char('\n'));
        QRegularExpressionMatchIterator it = kFixedWait.globalMatch(text);
        while (it.hasNext()) {
            const int line = int(text.left(it.next().capturedStart()).count(QLatin1Char('\n')));
            waits[name] << QStringLiteral("%1:%2: %3").arg(name).arg(line + 1).arg(lines.value(line).trimmed());
        }
    }
    return waits;
}

} // namespace

TEST(FixedWaits, NoTestFileHoldsMoreFixedWaitsThanCounted)
{
    const std::map<QString, QStringList> found = fixedWaits(kTests);
    ASSERT_FALSE(found.empty()) << "no test sources under " << kTests.toStdString();
    QStringList over;
    int total = 0;
    for (const auto &[file, lines] : found) {
        total += int(lines.size());
        const auto allowed = kAllowed.find(file);
        if (lines.size() > (allowed == kAllowed.end() ? 0 : allowed->second))
            over << lines;
    }
    EXPECT_TRUE(over.isEmpty()) << "fixed waits beyond their file's count: wait for the condition instead, or say why "
                                   "the wait stays and raise the count\n  "
                                << over.join(QStringLiteral("\n  ")).toStdString();
    RecordProperty("fixedWaits", total);
}

// The count sees spin and qWait with every sleep, the waits for what never holds and the event
// loops a timer ends, in code only: not in comments, not a qWaitFor, not a word that merely ends
// the same, not a condition that never holds given with no time, not a loop a reply ends.
TEST(FixedWaits, CountsEveryKindOfFixedWaitInCodeOnly)
{
    const QString text = QStringLiteral(
        "spin(200);\n"
        "QTest::qWait(300);   // stays: nothing may follow\n"
        "QThread::msleep(5); ::usleep(10); std::this_thread::sleep_for(1ms); QThread::sleep(1);\n"
        "QTest::qWaitFor([] { return true; }); waitFor(done); spinner(); unsleep(3);\n"
        "waitFor([] { return false; }, 300); callUntil([] { return false; }, 3000);\n"
        "QTimer::singleShot(1500, &pause, &QEventLoop::quit);\n"
        "scan(card, [] { return false; }); readUntil(socket, [](const QByteArray &) { return false; });\n"
        "QTimer::singleShot(0, [] { done = true; }); QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);\n"
        "// spin(100) in a comment\n"
        "/* qWait(100)\n   usleep(1) */ x = 1;\n");
    const QString cleaned = code(text);
    EXPECT_EQ(cleaned.count(QLatin1Char('\n')), text.count(QLatin1Char('\n')));
    EXPECT_EQ(int(cleaned.count(kFixedWait)), 9);
}
