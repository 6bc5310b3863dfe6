/*
 * Chooses the settings row's texts from the updater's state. These are pure functions, and the
 * order of their tests is the rule: the first one that fits decides, so moving a test changes
 * which message wins.
 */
#include "UpdateRow.h"

namespace UpdateRow {

QString cantInstallText()
{
    return QStringLiteral("这个 ZELK 版本没有内置签名密钥，不能自己安装更新：请下载新版本后手动安装。");
}

QString status(const UpdaterState &u, bool installsItself)
{
    if (!u.state.isEmpty())
        return u.state;
    // Must come before the plain offer below, which would otherwise hide that this build can't
    // install it.
    if (u.available && !installsItself)
        return QStringLiteral("有新版本 ") + u.available->version + QStringLiteral("。") + cantInstallText();
    if (u.available)
        return QStringLiteral("有新版本 ") + u.available->version + QStringLiteral("。") + u.available->notes.value_or(QString());
    if (u.checking)
        return QStringLiteral("正在检查…");
    if (!u.checkedAt)
        return QStringLiteral("打开软件时会自动检查更新。");
    return QStringLiteral("已经是最新版本。");
}

bool failed(const UpdaterState &u)
{
    // A state text is also set while an install runs, as progress; only once nothing is working
    // does it mean a failure.
    return !u.working && !u.state.isEmpty();
}

std::optional<QString> shortStatus(const UpdaterState &u, bool installsItself)
{
    // Tested before failed() so that progress is shown without the error prefix.
    if (u.working)
        return u.state;
    // Said with its reason: "更新出错" alone leaves the user nothing to do.
    if (failed(u))
        return QStringLiteral("更新出错：") + u.state;
    if (u.available && !installsItself)
        return QStringLiteral("有新版本 ") + u.available->version + QStringLiteral("：这个版本不能自己安装，请下载后手动安装");
    if (u.available)
        return QStringLiteral("有新版本 ") + u.available->version;
    if (u.checking)
        return QStringLiteral("正在检查…");
    if (!u.checkedAt)
        return std::nullopt;
    return QStringLiteral("已是最新版本");
}

} // namespace UpdateRow
