// offloadctl scan DIR: the card walk as the copy run sees it, one "PATH<TAB>SIZE" line per
// file, in the order the run copies them. A backslash in a name is written "\\", a tab, line
// break or carriage return "\t", "\n", "\r", and a byte that is no part of valid UTF-8 "\xFF",
// so that every line is one file and every name can be told apart.
#include "Commands.h"
#include "OffloadEngine.h"

namespace {

QString column(const QByteArray &native)
{
    QByteArray escaped;
    escaped.reserve(native.size());
    for (const char c : native) {
        switch (c) {
        case '\\': escaped += "\\\\"; break;
        case '\t': escaped += "\\t"; break;
        case '\n': escaped += "\\n"; break;
        case '\r': escaped += "\\r"; break;
        default: escaped += c;
        }
    }
    // Only ASCII was escaped, which never stands inside a UTF-8 sequence.
    return OffloadEngine::displayName(escaped);
}

const bool registered = registerCommand(QStringLiteral("scan"), QStringLiteral("DIR"), [](const QStringList &args) {
    if (args.size() != 1) {
        err() << "用法：offloadctl scan DIR\n";
        return 2;
    }
    auto walked = OffloadEngine::scan(args.first());
    if (!walked) {
        err() << walked.error().errorDescription() << '\n';
        return 1;
    }
    for (const OffloadEngine::Item &item : walked->files)
        out() << column(item.fsPath()) << '\t' << item.size << '\n';
    return 0;
});
} // namespace
