#include "MediaTools.h"

#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>

namespace MediaTools {
namespace {
QByteArray run(const QString &program, const QStringList &args, bool *ok)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(program, args);
    const bool finished = p.waitForFinished(60000);
    *ok = finished && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    return p.readAllStandardOutput();
}
} // namespace

bool haveFfmpeg()
{
    return !QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty()
        && !QStandardPaths::findExecutable(QStringLiteral("ffprobe")).isEmpty();
}

bool ffmpeg(const QStringList &args)
{
    bool ok = false;
    run(QStringLiteral("ffmpeg"), QStringList{"-nostdin", "-v", "error", "-y"} + args, &ok);
    return ok;
}

bool hasEncoder(const QString &name)
{
    bool ok = false;
    const QByteArray list = run(QStringLiteral("ffmpeg"), {"-hide_banner", "-encoders"}, &ok);
    return ok && list.contains(' ' + name.toUtf8() + ' ');
}

QJsonObject ffprobe(const QString &path)
{
    bool ok = false;
    const QByteArray json = run(QStringLiteral("ffprobe"), {"-v", "error", "-show_streams", "-show_format", "-of", "json", path}, &ok);
    return ok ? QJsonDocument::fromJson(json).object() : QJsonObject();
}
} // namespace MediaTools
