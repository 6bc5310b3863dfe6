/*
 * Runs a tool to its end through ChildProcess and returns its status with both outputs; the text
 * and digest helpers build on that and turn a non-zero status into a test failure.
 */
#include "ExternalTools.h"

#include "ChildProcess.h"

#include <gtest/gtest.h>

ToolRun runTool(const QString &program, const QStringList &args, const QByteArray &input)
{
    ChildProcess p;
    if (!p.start(program, args, input))
        return {-1, {}, p.errorString().toUtf8()};
    // After 60 seconds the defaults are returned, exit code -1 and no texts, and p's destructor
    // kills the child.
    if (!p.waitForFinished(60000))
        return {};
    return {p.exitCode(), p.readAllStandardOutput(), p.readAllStandardError()};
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
    // "ab12  clip.mov" gives "ab12"; trimming drops the newline when no space follows the digest.
    return QString::fromLatin1(r.out.split(' ').value(0)).trimmed();
}

QString xxhsum(const QString &path)
{
    return toolDigest(QStringLiteral("xxhsum"), {QStringLiteral("-H64"), path});
}
