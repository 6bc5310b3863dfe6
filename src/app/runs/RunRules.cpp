/*
 * Maps the numbers and status names of a run to captions, percentages and colour names. The
 * RunText functions keep no state, and where several conditions could apply the order of their
 * tests decides which text wins. Values that cannot be shown, such as a rate of NaN or an absent
 * time, become a dash or a word for unknown. optionalSeconds turns a QML value into an optional
 * for both time-left invokables.
 */
#include "RunRules.h"

#include "Models.h"
#include "ui/ViewRules.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace RunText {

QString speed(double bytesPerSecond)
{
    // Written as a negated comparison so that NaN, which fails every ordering test, also gets the
    // dash.
    if (!(bytesPerSecond > 0))
        return QStringLiteral("—");
    // Capped before the cast, because converting a double beyond the int64_t range, infinity
    // included, is undefined. A rate between 0 and 1 is cut to 0 bytes.
    const double whole = std::min(std::trunc(bytesPerSecond), double(std::numeric_limits<int64_t>::max() / 2));
    return Fmt::bytes(int64_t(whole)) + QStringLiteral("/s");
}

QString timeLeft(std::optional<double> seconds)
{
    if (!seconds || !std::isfinite(*seconds))
        return QStringLiteral("—");
    return Fmt::hms(*seconds);
}

QString timeLeftAccessible(std::optional<double> seconds)
{
    if (!seconds || !std::isfinite(*seconds))
        return QStringLiteral("剩余时间 未知");
    return QStringLiteral("剩余时间 ") + Fmt::hms(*seconds);
}

QString parallelism(int cards, bool cancelling)
{
    if (cancelling)
        return QStringLiteral("正在取消…");
    if (cards == 1)
        return QStringLiteral("逐张拷贝");
    return QStringLiteral("每次同时拷 %1 张").arg(cards);
}

QString singleStage(bool cancelling, const QString &phase, const QString &stage)
{
    // Cancelling outranks a pause, and both outrank the stage handed in.
    if (cancelling)
        return QStringLiteral("正在取消…");
    if (phase == QLatin1String("paused"))
        return QStringLiteral("已暂停");
    return stage;
}

QString rowStage(bool cancelling, const QString &status, const QString &stage)
{
    // Just the running rows change on a cancel; a queued or finished row keeps its own stage text.
    return cancelling && status == QLatin1String("running") ? QStringLiteral("正在取消…") : stage;
}

QString rowTint(const QString &status)
{
    if (status == QLatin1String("failed"))
        return QStringLiteral("bad");
    if (status == QLatin1String("completed"))
        return QStringLiteral("good");
    return QStringLiteral("amber");
}

bool rowStageTinted(const QString &status, const QString &phase)
{
    // The phase matters only while the card runs, so a paused phase left over on a queued or
    // cancelled card does not tint it.
    return (status == QLatin1String("running") && phase == QLatin1String("paused")) || status == QLatin1String("completed")
           || status == QLatin1String("failed");
}

QString rowPercent(double fraction) { return QString::number(percentShown(fraction)) + u'%'; }

QString sourceStatus(const QString &state, double fraction)
{
    if (state == QLatin1String("scanning"))
        return QStringLiteral("扫描中");
    if (state == QLatin1String("copying"))
        return QStringLiteral("拷贝并校验 ") + rowPercent(fraction);
    if (state == QLatin1String("paused"))
        return QStringLiteral("等待重新连接");
    // Any state not named above ends up here, an unknown one too.
    return QStringLiteral("收尾");
}

QString diskRate(double bytesPerSecond)
{
    if (!(bytesPerSecond > 0))
        return QStringLiteral("— MB/s");
    // Decimal megabytes: 12,345,678 bytes per second reads "12.3 MB/s".
    return QString::asprintf("%.1f MB/s", bytesPerSecond / 1'000'000);
}

QStringList pauseReasons(const std::vector<PauseInput> &cards)
{
    QStringList reasons;
    for (const PauseInput &c : cards)
        if (c.status == QLatin1String("running") && c.phase == QLatin1String("paused") && !c.reason.isEmpty())
            reasons << c.reason;
    // QString's operator< compares UTF-16 units; code points order differently above U+FFFF.
    std::sort(reasons.begin(), reasons.end(), [](const QString &a, const QString &b) {
        return a.toUcs4() < b.toUcs4();
    });
    // std::unique removes neighbouring duplicates, so it depends on the sort before it. Two cards
    // waiting for the same reason give one entry.
    reasons.erase(std::unique(reasons.begin(), reasons.end()), reasons.end());
    return reasons;
}

} // namespace RunText

std::optional<double> optionalSeconds(const QVariant &value)
{
    // Undefined and null mean no time left is known, which must stay distinct from a real 0.
    if (!value.isValid() || value.isNull())
        return std::nullopt;
    bool ok = false;
    const double seconds = value.toDouble(&ok);
    // Text that is no number counts as none. NaN converts and passes, and is caught by the finite
    // test in RunText.
    if (!ok)
        return std::nullopt;
    return seconds;
}

QString RunRules::timeLeftText(const QVariant &eta) const { return RunText::timeLeft(optionalSeconds(eta)); }

QString RunRules::timeLeftAccessible(const QVariant &eta) const { return RunText::timeLeftAccessible(optionalSeconds(eta)); }

QString RunRules::filesText(int index, int count) const { return QStringLiteral("%1 / %2").arg(index).arg(count); }
