#pragma once
// Independent judges of the manifests we write: xmllint with the published schemas, and the
// plain command-line tools a user would reach for.
#include <QString>
#include <QStringList>

namespace ManifestCheck {

struct ToolRun {
    int exitCode = -1;   // -1: the tool could not be started or did not finish
    QByteArray out;      // standard output
    QByteArray err;      // standard error
};
ToolRun runTool(const QString &program, const QStringList &args, const QByteArray &input = {});

// The first word a digest tool prints (md5sum FILE, xxhsum -H64 FILE …). When the tool fails
// the test fails, and the answer is empty.
QString toolDigest(const QString &tool, const QStringList &args);
// The canonical xxHash64 text of a file as `xxhsum -H64` prints it.
QString xxhsum(const QString &path);

// Path of a schema in the shared schema folder ("ASCMHL.xsd" …).
QString sharedSchema(const QString &name);
// Empty when `xmllint --nonet --noout --schema` accepts the file, else what xmllint said.
QString schemaProblems(const QString &file, const QString &schemaName);
}
