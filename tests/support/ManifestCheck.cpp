#include "ManifestCheck.h"

#include <QProcess>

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
