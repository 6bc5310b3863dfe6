#pragma once
// Independent command-line tools that tests run and judge our output by: digest tools, poppler,
// findmnt, offloadctl itself.
#include <QByteArray>
#include <QString>
#include <QStringList>

struct ToolRun {
    int exitCode = -1;   // -1: the tool could not be started or did not finish
    QByteArray out;      // standard output
    QByteArray err;      // standard error
};
ToolRun runTool(const QString &program, const QStringList &args, const QByteArray &input = {});

// What a tool prints on standard output, as UTF-8. When the tool fails the test fails, and the
// answer is empty.
QString toolOutput(const QString &program, const QStringList &args);

// The first word a digest tool prints (md5sum FILE, xxhsum -H64 FILE …). When the tool fails
// the test fails, and the answer is empty.
QString toolDigest(const QString &tool, const QStringList &args);
// The canonical xxHash64 text of a file as `xxhsum -H64` prints it.
QString xxhsum(const QString &path);
