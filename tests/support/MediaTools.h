#pragma once
// Runs the ffmpeg and ffprobe commands for tests: clips are made at test time, and what
// the engine reads from them is judged against ffprobe.
#include <QDir>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

namespace MediaTools {
bool haveFfmpeg();
// ffmpeg -v error -y ARGS; true when it exits with 0. Its errors go to stderr.
bool ffmpeg(const QStringList &args);
bool hasEncoder(const QString &name);
// A folder of generated media shared by every process of one test binary (CTest runs each
// test on its own): made once by `make` in a fresh folder, then renamed into place. `key`
// names the generation; pass something that changes whenever `make` does, such as the
// test file's build time.
QString sharedFixtureDir(const QString &key, const std::function<void(const QString &dir)> &make);
// ffprobe -show_streams -show_format -of json PATH, parsed; empty on failure.
QJsonObject ffprobe(const QString &path);

// A suite of tests over clips made once by ffmpeg, skipped where ffmpeg or ffprobe is missing.
// The fixture's SetUpTestSuite calls setUpClips(QStringLiteral(__FILE__ __DATE__ __TIME__), make).
class ClipsTest : public ::testing::Test {
protected:
    static void setUpClips(const QString &key, const std::function<void(const QString &dir)> &make)
    {
        if (!haveFfmpeg())
            return;
        s_clips = sharedFixtureDir(key, make);
        s_work = new QTemporaryDir;
    }
    static void TearDownTestSuite()
    {
        delete s_work;
        s_work = nullptr;
    }
    void SetUp() override
    {
        if (s_clips.isEmpty() || !s_work)
            GTEST_SKIP() << "needs ffmpeg and ffprobe";
    }
    // Clips are shared by the test processes and only read; what a test writes goes to work().
    static QString path(const QString &name) { return QDir(s_clips).filePath(name); }
    static QString work(const QString &name) { return s_work->filePath(name); }

    static inline QString s_clips;
    static inline QTemporaryDir *s_work = nullptr;
};
}
