/*
 * Runs a table of updater states through the two text functions of the update row, the full status
 * and the short line, and compares the exact strings. Each table row sets only the fields its
 * situation needs and leaves the others at their defaults. The flag for a build that can install
 * by itself goes to both functions, so the two texts are checked against the same input.
 */
#include "UpdateRow.h"

#include "QtTestValues.h"

#include <gtest/gtest.h>

namespace {

// Comes with notes, since most rows expect them after the version; the row without notes resets
// them on its own copy.
Release release()
{
    Release r;
    r.version = QStringLiteral("1.4");
    r.build = 14;
    r.notes = QStringLiteral("更快的校验");
    return r;
}

// The exact time appears in no expected text. What counts is whether one is set: the row without
// it expects the text for no check yet.
const QDateTime kChecked = utc("2026-03-01T10:00:00Z");
const QString kCheckFailed = QStringLiteral("检查 ZELK 更新失败，请稍后再试。");

} // namespace

TEST(UpdateRow, StatusAndShortLineFollowTheUpdatersSituation)
{
    struct Case {
        const char *name;
        UpdaterState u;
        QString status;
        // No value means there is no short line at all, as before the first check. That differs
        // from a present but empty string, which the last row expects.
        std::optional<QString> shortStatus;
        bool installsItself = true;   // false: a build without a signing key
    };
    const QString cantInstall = QStringLiteral("这个 ZELK 版本没有内置签名密钥，不能自己安装更新：请下载新版本后手动安装。");
    // Progress and failure texts both arrive in state, and working tells them apart. With working
    // set, "下载新版本…" is shown as it is; without it, the short line puts "更新出错：" before the text.
    // The last row has working set but no text yet: the full status falls back to the release and
    // the short line is empty.
    const Case cases[] = {
        {"no check yet", {}, QStringLiteral("打开软件时会自动检查更新。"), std::nullopt},
        {"check under way", {.checkedAt = kChecked, .checking = true}, QStringLiteral("正在检查…"), QStringLiteral("正在检查…")},
        {"nothing newer", {.checkedAt = kChecked}, QStringLiteral("已经是最新版本。"), QStringLiteral("已是最新版本")},
        {"check failed", {.state = kCheckFailed, .checkedAt = kChecked}, kCheckFailed, QStringLiteral("更新出错：") + kCheckFailed},
        {"release found", {.available = release(), .checkedAt = kChecked},
         QStringLiteral("有新版本 1.4。更快的校验"), QStringLiteral("有新版本 1.4")},
        {"release without notes", {.available = [] { auto r = release(); r.notes.reset(); return r; }(), .checkedAt = kChecked},
         QStringLiteral("有新版本 1.4。"), QStringLiteral("有新版本 1.4")},
        {"downloading", {.available = release(), .state = QStringLiteral("下载新版本…"), .working = true, .checkedAt = kChecked},
         QStringLiteral("下载新版本…"), QStringLiteral("下载新版本…")},
        {"unpacking and checking", {.available = release(), .state = QStringLiteral("安装中…"), .working = true, .checkedAt = kChecked},
         QStringLiteral("安装中…"), QStringLiteral("安装中…")},
        {"install failed", {.available = release(), .state = QStringLiteral("ZELK 更新包校验失败，请稍后再试"), .checkedAt = kChecked},
         QStringLiteral("ZELK 更新包校验失败，请稍后再试"), QStringLiteral("更新出错：ZELK 更新包校验失败，请稍后再试")},
        {"install refused by a build without a key",
         {.available = release(), .state = QStringLiteral("这个 ZELK 版本没有内置签名密钥，无法核对新版本的签名，已停止更新"), .checkedAt = kChecked},
         QStringLiteral("这个 ZELK 版本没有内置签名密钥，无法核对新版本的签名，已停止更新"),
         QStringLiteral("更新出错：这个 ZELK 版本没有内置签名密钥，无法核对新版本的签名，已停止更新")},
        {"release, then a failed check", {.available = release(), .state = kCheckFailed, .checkedAt = kChecked},
         kCheckFailed, QStringLiteral("更新出错：") + kCheckFailed},
        {"a release a build without a key can't install", {.available = release(), .checkedAt = kChecked},
         QStringLiteral("有新版本 1.4。") + cantInstall, QStringLiteral("有新版本 1.4：这个版本不能自己安装，请下载后手动安装"), false},
        {"no release, a build without a key", {.checkedAt = kChecked}, QStringLiteral("已经是最新版本。"), QStringLiteral("已是最新版本"), false},
        {"working before the first progress text", {.available = release(), .working = true, .checkedAt = kChecked},
         QStringLiteral("有新版本 1.4。更快的校验"), QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(UpdateRow::status(c.u, c.installsItself), c.status);
        EXPECT_EQ(UpdateRow::shortStatus(c.u, c.installsItself), c.shortStatus);
    }
}
