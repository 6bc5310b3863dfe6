/*
 * Works out what the set-up page shows from the values passed in, keeping no state: whether a copy
 * fits and how the bar draws it, which volume holds a folder, and the hint and countdown texts.
 * capacityBar takes its short flag from isShort, and the countdown read from a map ends in the
 * plain overload. volumeAnswers and volumeName pick the volume by the same longest-mount search,
 * so a change to one belongs in the other.
 */
#include "SetupRules.h"

#include "Models.h"
#include "OffloadEngine.h"
#include "proxies/ProxyRules.h"
#include "platform/FolderKey.h"
#include "platform/Silence.h"

#include <QDir>
#include <QUrl>

#include <algorithm>
#include <cmath>

namespace {


// Both arguments must be folder keys already. "/media/u/A" holds itself and "/media/u/A/Film" but
// not "/media/u/AB"; "/" is handled apart because adding a slash would give "//".
bool holds(const QString &mount, const QString &folder)
{
    if (mount == QLatin1String("/"))
        return folder.startsWith(QLatin1Char('/'));
    return folder == mount || folder.startsWith(mount + QLatin1Char('/'));
}

} // namespace

bool SetupRules::isShort(double need, double free)
{
    // The start's own rule, margin included: the page never shows room the start would refuse.
    OffloadEngine::SpaceNeed asked;
    // A part of a byte is rounded up, and a need below 1 is passed on as zero.
    asked.bytes = need >= 1 ? int64_t(std::ceil(need)) : 0;
    // Only whether there is a refusal matters here; its text is dropped. Negative free space
    // counts as none.
    return !OffloadEngine::spaceRefusal({}, asked, {{}, int64_t(std::max(0.0, free)), std::nullopt}).isEmpty();
}

QVariantMap SetupRules::capacityBar(double total, double free, double need, double width)
{
    if (total < 1)
        return {};
    // The clamp holds the share in range when free is negative or larger than total.
    const double used = std::clamp((total - free) / total, 0.0, 1.0);
    const double minimum = need >= 1 ? 3 : 0;
    // With total 1000, free 400, need 500 and width 200, used is 0.6, so the segment starts at 120
    // and is cut from 100 to 80. The minimum is applied last and wins over that cut.
    const double segment = std::max(minimum, std::min(need / total, 1 - used) * width);
    return {{QStringLiteral("used"), used},
            {QStringLiteral("segmentX"), used * width},
            {QStringLiteral("segmentWidth"), segment},
            {QStringLiteral("short"), isShort(need, free)}};
}

bool SetupRules::volumeAnswers(const QString &folder, const QVariantList &volumes)
{
    const QString path = folderKey(folder);
    QString bestMount;
    // Stays true when no listed volume holds the folder.
    bool answers = true;
    for (const QVariant &v : volumes) {
        const QVariantMap volume = v.toMap();
        const QString mount = folderKey(volume.value(QStringLiteral("url")).toString());
        if (holds(mount, path) && mount.size() > bestMount.size()) {
            bestMount = mount;
            answers = Silence::answers(volume);
        }
    }
    return answers;
}

QString SetupRules::volumeName(const QString &folder, const QVariantList &volumes)
{
    const QString path = folderKey(folder);
    QString bestMount, bestName;
    for (const QVariant &v : volumes) {
        const QVariantMap volume = v.toMap();
        const QString mount = folderKey(volume.value(QStringLiteral("url")).toString());
        // Both "/" and "/media/u/A" hold "/media/u/A/Film"; the longer mount wins in whatever
        // order they are listed.
        if (holds(mount, path) && mount.size() > bestMount.size()) {
            bestMount = mount;
            bestName = volume.value(QStringLiteral("name")).toString();
        }
    }
    if (bestMount.isEmpty() || bestMount == QLatin1String("/") || bestMount == path)
        return {};
    return bestName;
}

QString SetupRules::nextStep(int sources, int destinations, const QString &projectName, const QString &blocker, qint64 totalBytes)
{
    // The first thing missing is the one named, so the blocker shows only once cards, destinations
    // and a project are there.
    if (sources == 0)
        return QStringLiteral("先选一张素材卡");
    if (destinations == 0)
        return QStringLiteral("再选备份到哪里");
    if (projectName.trimmed().isEmpty())
        return QStringLiteral("先选项目");
    if (!blocker.isEmpty())
        return blocker;
    QString summary = QStringLiteral("%1 张卡").arg(sources);
    if (totalBytes >= 1)
        summary += QStringLiteral(" · ") + Fmt::bytes(totalBytes);
    return summary + QStringLiteral(" → %1 份备份").arg(destinations);
}

int SetupRules::msToNextMinute(double epochMs)
{
    constexpr qint64 kMinute = 60'000, kPast = 20;
    // At 59,990 ms into a minute this gives 10 + 20 = 30; exactly on the minute it gives 60,020,
    // so the timer never gets zero.
    const qint64 into = qint64(epochMs) % kMinute;
    return int(kMinute - into + kPast);
}

QRectF SetupRules::chooserFrame(const QRectF &button, qreal width)
{
    return QRectF(button.right() - width, 0, width, std::max(button.top() - 8, 0.0));
}

QString SetupRules::duplicateTitle(int n) { return n < 2 ? QStringLiteral("这张卡拷过了") : QStringLiteral("这 %1 张卡拷过了").arg(n); }

QString SetupRules::proxyName(const QString &preset) { return ProxyRules::presetLabel(preset); }

QStringList SetupRules::proxyPresets()
{
    QStringList names;
    for (ProxyPreset preset : allCases<ProxyPreset>())
        names << rawValue(preset);
    return names;
}

QString SetupRules::countdownText(double secondsLeft, const QString &cardName, const QStringList &diskNames)
{
    const double n = std::ceil(secondsLeft);
    // Written as a negation so that NaN also ends here and is not cast to an integer. 0.2 seconds
    // left still reads as 1.
    if (!(n >= 1))
        return QStringLiteral("正在确认 ") + cardName + QStringLiteral(" 的备份位置…");
    return QStringLiteral("%1 秒后开始把 ").arg(qint64(n)) + cardName + QStringLiteral(" 拷到 ") + diskNames.join(QStringLiteral("、"));
}

QString SetupRules::countdownText(const QVariant &countdown, const QDateTime &now)
{
    const QVariantMap c = countdown.toMap();
    const QDateTime deadline = c.value(QStringLiteral("deadline")).toDateTime();
    // A missing deadline counts as zero and a past one is negative; both give the confirming text.
    // Dividing by 1000.0 keeps the fraction for the rounding up.
    const double left = deadline.isValid() ? now.msecsTo(deadline) / 1000.0 : 0;
    return countdownText(left, c.value(QStringLiteral("source")).toMap().value(QStringLiteral("cardName")).toString(),
                                 c.value(QStringLiteral("diskNames")).toStringList());
}
