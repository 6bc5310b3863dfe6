#include "ExternalTools.h"

#include <QProcess>

#include <gtest/gtest.h>

ToolRun runTool(const QString &program, const QStringList &args, const QByteArray &input)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForStarted(10000))
        return {};
    if (!input.isEmpty())
        p.write(input);
    p.closeWriteChannel();
    if (!p.waitForFinished(60000))
        return {};
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput(), p.readAllStandardError()};
}

namespace {
void reportFailure(const QString &program, const QStringList &args, const ToolRun &r)
{
    ADD_FAILURE() << program.toStdString() << ' ' << args.join(u' ').toStdString() << " exit " << r.exitCode << ": "
                  << r.err.toStdString();
}
} // namespace

QString toolOutput(const QString &program, const QStringList &args)
{
    const ToolRun r = runTool(program, args);
    if (r.exitCode != 0) {
        reportFailure(program, args, r);
        return {};
    }
    return QString::fromUtf8(r.out);
}

QString toolDigest(const QString &tool, const QStringList &args)
{
    const ToolRun r = runTool(tool, args);
    if (r.exitCode != 0) {
        reportFailure(tool, args, r);
        return {};
    }
    return QString::fromLatin1(r.out.split(' ').value(0)).trimmed();
}

QString xxhsum(const QString &path)
{
    return toolDigest(QStringLiteral("xxhsum"), {QStringLiteral("-H64"), path});
}
