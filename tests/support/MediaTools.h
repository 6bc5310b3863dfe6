#pragma once
// Runs the ffmpeg and ffprobe commands for tests: clips are made at test time, and what
// the engine reads from them is judged against ffprobe.
#include <QJsonObject>
#include <QString>
#include <QStringList>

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
}
