/*
 * Runs ffmpeg and ffprobe as child processes and hands back their success, output or parsed JSON.
 * It also builds folders of generated media that several processes can share, without a lock.
 */
#include "MediaTools.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <cstdio>
#include "ChildProcess.h"
#include <QStandardPaths>

namespace MediaTools {
namespace {
// The output comes back even when the run failed or passed 60 seconds, so callers must look at ok.
QByteArray run(const QString &program, const QStringList &args, bool *ok)
{
    ChildProcess p;
    p.setStderr(ChildProcess::Output::forward);
    *ok = p.start(program, args) && p.waitForFinished(60000) && p.exitCode() == 0;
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
    // -nostdin keeps ffmpeg off the test's input, and -y overwrites without asking.
    run(QStringLiteral("ffmpeg"), QStringList{"-nostdin", "-v", "error", "-y"} + args, &ok);
    return ok;
}

bool hasEncoder(const QString &name)
{
    bool ok = false;
    const QByteArray list = run(QStringLiteral("ffmpeg"), {"-hide_banner", "-encoders"}, &ok);
    // The spaces match a whole name: libx264 isn't found in libx264rgb.
    return ok && list.contains(' ' + name.toUtf8() + ' ');
}

QString sharedFixtureDir(const QString &key, const std::function<void(const QString &dir)> &make)
{
    const QString hash = QString::fromLatin1(QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha1).toHex().left(16));
    const QString final = QDir::temp().filePath(QStringLiteral("zelk-fixtures-") + hash);
    const QString marker = QStringLiteral("/.complete");
    if (QFile::exists(final + marker))
        return final;
    // Made beside the final folder, so that one rename on the same filesystem can publish it.
    QTemporaryDir fresh(QDir::temp().filePath(QStringLiteral("zelk-fixtures-making-XXXXXX")));
    if (!fresh.isValid())
        return {};
    make(fresh.path());
    // Written before the rename, so the final name never shows up without its marker. The marker
    // also keeps that folder from being empty, which makes a later process's rename fail.
    QFile done(fresh.path() + marker);
    if (!done.open(QIODevice::WriteOnly))
        return {};
    done.close();
    // Another process may have finished first; its folder is as good as ours.
    if (std::rename(QFile::encodeName(fresh.path()).constData(), QFile::encodeName(final).constData()) == 0)
        fresh.setAutoRemove(false);
    return QFile::exists(final + marker) ? final : QString();
}

QJsonObject ffprobe(const QString &path)
{
    bool ok = false;
    const QByteArray json = run(QStringLiteral("ffprobe"), {"-v", "error", "-show_streams", "-show_format", "-of", "json", path}, &ok);
    return ok ? QJsonDocument::fromJson(json).object() : QJsonObject();
}
} // namespace MediaTools
