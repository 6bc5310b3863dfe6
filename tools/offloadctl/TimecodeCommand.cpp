/*
 * Looks for timecode in one file in three independent ways and prints a line for each. A source
 * that yields nothing prints "none" and does not stop the others, so the exit code is 0 even when
 * all three are empty. Only a wrong argument count or a path that is not a file fails the command.
 */
#include "BroadcastWave.h"
#include "Commands.h"
#include "LTCDecoder.h"
#include "SonySidecar.h"

#include <QFileInfo>

// One line per timecode source of a clip: linear timecode heard in its audio, the
// Broadcast WAV chunks, the camera's XML sidecar.
namespace {

QString number(double v)
{
    // Ten significant digits without trailing zeros: 25 prints as "25", 30000/1001 as
    // "29.97002997".
    return QString::number(v, 'g', 10);   // always ASCII digits and '.'
}

QString sidecarLine(const SonySidecar &s)
{
    QStringList facts;
    // Absent values are left out instead of printed empty, so the facts on a line vary with the
    // sidecar.
    const auto add = [&](const char *name, const std::optional<QString> &v) {
        if (v)
            facts << QStringLiteral("%1 %2").arg(QLatin1String(name), *v);
    };
    add("start", s.startTimecode());
    add("value", s.timecodeValue);
    if (s.tcFPS)
        facts << QStringLiteral("tcFps %1").arg(*s.tcFPS);
    if (s.halfStep)
        facts << QStringLiteral("halfStep");
    if (s.formatFPS)
        facts << QStringLiteral("formatFps %1").arg(number(*s.formatFPS));
    add("gamma", s.gamma);
    add("gamut", s.gamut);
    add("matrix", s.matrix);
    add("make", s.make);
    add("model", s.model);
    add("serial", s.serial);
    // "no facts" means a sidecar was read but held none of these values; "none" in the caller
    // means that the read gave nothing.
    return facts.isEmpty() ? QStringLiteral("no facts") : facts.join(QStringLiteral(", "));
}

const bool registered = registerCommand(QStringLiteral("timecode"), QStringLiteral("FILE"), [](const QStringList &args) {
    if (args.size() != 1) {
        err() << "用法：offloadctl timecode FILE\n";
        return 2;
    }
    const QString path = args.front();
    if (!QFileInfo(path).isFile()) {
        err() << "不是文件：" << path << '\n';
        return 1;
    }
    if (const auto ltc = LTCDecoder::read(path))
        out() << "ltc: " << ltc->timecode << " on channel " << ltc->channel << '\n';
    else
        out() << "ltc: none\n";

    if (const auto bwf = BroadcastWave::timecode(path))
        out() << "bwf: " << bwf->text << " at " << number(bwf->rate) << " fps" << (bwf->rateAssumed ? " (assumed)" : "") << '\n';
    else
        out() << "bwf: none\n";

    if (const auto sidecar = SonySidecar::read(path))
        out() << "sidecar: " << sidecarLine(*sidecar) << '\n';
    else
        out() << "sidecar: none\n";
    return 0;
});

} // namespace
