#include "ManifestCheck.h"

#include <QProcess>

#include <gtest/gtest.h>

namespace ManifestCheck {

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

QString toolDigest(const QString &tool, const QStringList &args)
{
    const ToolRun r = runTool(tool, args);
    if (r.exitCode != 0) {
        ADD_FAILURE() << tool.toStdString() << ' ' << args.join(u' ').toStdString() << " exit " << r.exitCode << ": "
                      << r.err.toStdString();
        return {};
    }
    return QString::fromLatin1(r.out.split(' ').value(0)).trimmed();
}

QString xxhsum(const QString &path)
{
    return toolDigest(QStringLiteral("xxhsum"), {QStringLiteral("-H64"), path});
}

QString sharedSchema(const QString &name)
{
    return QStringLiteral(ZELK_SHARED "/schemas/") + name;
}

QString schemaProblems(const QString &file, const QString &schemaName)
{
    const ToolRun r = runTool(QStringLiteral("xmllint"),
                              {QStringLiteral("--nonet"), QStringLiteral("--noout"), QStringLiteral("--schema"),
                               sharedSchema(schemaName), file});
    if (r.exitCode == 0)
        return {};
    return QStringLiteral("xmllint exit %1: ").arg(r.exitCode) + QString::fromUtf8(r.err);
}
}
