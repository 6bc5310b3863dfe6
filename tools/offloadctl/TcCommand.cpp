/*
 * Formats a frame count at a given rate as timecode, returning 2 for malformed arguments and 1
 * when the formatter rejects them.
 */
#include "Commands.h"
#include "SMPTETimecode.h"

namespace {
const bool registered = registerCommand(QStringLiteral("tc"), QStringLiteral("FRAMES RATE [--df]"), [](const QStringList &args) {
    const bool df = args.contains(QStringLiteral("--df"));
    QStringList pos = args;
    pos.removeAll(QStringLiteral("--df"));
    bool okF = false, okR = false;
    // value() gives an empty string for a missing argument, which fails to parse just as a
    // negative number does.
    const qulonglong frames = pos.value(0).toULongLong(&okF);
    const qulonglong rate = pos.value(1).toULongLong(&okR);
    if (pos.size() != 2 || !okF || !okR) {
        err() << "用法：offloadctl tc FRAMES RATE [--df]\n";
        return 2;
    }
    const auto text = SMPTETimecode::format(frames, rate, df, false);
    if (!text) {
        err() << "不支持这个帧率\n";
        return 1;
    }
    out() << *text << '\n';
    return 0;
});
}
