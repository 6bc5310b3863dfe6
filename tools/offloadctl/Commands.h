#pragma once
// Each offloadctl command lives in its own file and registers itself here:
//   static const bool registered = registerCommand("hash", "FILE...", [](const QStringList &args) { ... });
#include <QStringList>
#include <QTextStream>
#include <functional>
#include <map>

using Command = std::function<int(const QStringList &args)>;

struct CommandEntry {
    QString usage;
    Command run;
};

std::map<QString, CommandEntry> &commandTable();
bool registerCommand(const QString &name, const QString &usage, Command run);

QTextStream &out();   // standard output, UTF-8
QTextStream &err();   // standard error, UTF-8
