#pragma once
// Runs the ffmpeg and ffprobe commands for tests: clips are made at test time, and what
// the engine reads from them is judged against ffprobe.
#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace MediaTools {
bool haveFfmpeg();
// ffmpeg -v error -y ARGS; true when it exits with 0. Its errors go to stderr.
bool ffmpeg(const QStringList &args);
bool hasEncoder(const QString &name);
// ffprobe -show_streams -show_format -of json PATH, parsed; empty on failure.
QJsonObject ffprobe(const QString &path);
}
