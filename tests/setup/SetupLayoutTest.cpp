/*
 * Checks the set-up page's layout rules as plain calls from inputs to expected values: tile sizes,
 * captions, which drives are offered, and the words on a drive row. Small builders make volume and
 * source maps with the keys the list functions are given, and most tests walk a table of cases,
 * tracing each case's name or count so a failure says which row broke. The drive tests feed
 * volumes, sources and destinations in and compare the names or entries that come out, order
 * included. The tests share only constant helpers, so they can run in any order.
 */
#include "QtTestValues.h"
#include "SetupLayout.h"

#include <QUrl>

#include <gtest/gtest.h>

namespace {

// The label is whatever follows the last slash, so "/media/u/A001" is named "A001" and a path
// ending in a slash would get an empty name.
QVariantMap volume(const char *url, bool cardLike = false, bool readOnly = false)
{
    return {{"url", QString::fromUtf8(url)}, {"name", QString::fromUtf8(url).section(u'/', -1)}, {"total", qint64(64'000'000'000)},
            {"free", qint64(40'000'000'000)}, {"removable", true}, {"readOnly", readOnly}, {"cardLike", cardLike}};
}
// The url here is a QUrl, while volume() stores a plain path string, so matching a source to its
// drive has to work across both forms.
QVariantMap source(const char *path) { return {{"url", QUrl::fromLocalFile(QString::fromUtf8(path))}}; }

QStringList names(const QVariantList &volumes)
{
    QStringList out;
    for (const QVariant &v : volumes)
        out << v.toMap().value(QStringLiteral("name")).toString();
    return out;
}

} // namespace

TEST(SetupLayout, TilesAndPaneFollowTheNumberOfSources)
{
    struct Case {
        int n;
        const char *size;
        int width, columns, columnWidth, spacing;
    };
    // From one source up, tiles and gaps account for the width: 2 × 208 + 16 = 432 and 3 × 150 + 2
    // × 14 = 478, while one tile of 264 leaves 36 of the 300 over. Five sources expect the same
    // numbers as three, because the columns stop at three and further tiles wrap.
    const Case cases[] = {
        {0, "large", 380, 0, 264, 16},   {1, "large", 300, 1, 264, 16},   {2, "regular", 432, 2, 208, 16},
        {3, "compact", 478, 3, 150, 14}, {5, "compact", 478, 3, 150, 14},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.n);
        EXPECT_EQ(SetupLayout::cardSize(c.n), c.size);
        EXPECT_EQ(SetupLayout::sourceWidth(c.n), c.width);
        EXPECT_EQ(SetupLayout::columns(c.n), c.columns);
        // With no sources there are no columns, so the 264 and 16 in that row are not compared.
        if (c.n > 0) {
            EXPECT_EQ(SetupLayout::columnWidth(c.n), c.columnWidth);
            EXPECT_EQ(SetupLayout::columnSpacing(c.n), c.spacing);
        }
    }
}

TEST(SetupLayout, CaptionAndCopyModeTooltip)
{
    struct Case {
        int n, simultaneous;
        const char *caption, *tip;
    };
    // Below two sources the caption stays generic and the tooltip empty, even with 3 allowed at
    // once. From two on, the caption counts the cards and the tooltip gives the number copied
    // together, with its own wording for one at a time.
    const Case cases[] = {
        {0, 2, "素材卡", ""}, {1, 3, "素材卡", ""}, {2, 1, "2 张", "逐张拷贝"}, {3, 2, "3 张", "每次拷 2 张"}, {5, 3, "5 张", "每次拷 3 张"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.n);
        EXPECT_EQ(SetupLayout::sourceCaption(c.n), QString::fromUtf8(c.caption));
        EXPECT_EQ(SetupLayout::sourceCaptionTip(c.n, c.simultaneous), QString::fromUtf8(c.tip));
    }
    EXPECT_EQ(SetupLayout::suggestAction(0), "拷这张卡");
    EXPECT_EQ(SetupLayout::suggestAction(1), "一起拷");
    EXPECT_EQ(SetupLayout::volumeEntry(volume("/media/u/A001")), "A001（64.00 GB）");
}

// The two kinds of taken path count differently: a destination anywhere on a drive withdraws it,
// but a source does so only when it is the drive's root. A source at /media/u/A/DCIM therefore
// leaves A on offer.
TEST(SetupLayout, DrivesOfferedAsBackups)
{
    struct Case {
        const char *name;
        QVariantList volumes, sources, destinations;
        QStringList offered;
    };
    // "/media/u/A" is a textual prefix of "/media/u/AB", so a bare starts-with comparison would
    // wrongly drop A when the backup is on AB.
    const QVariantList drives{volume("/media/u/A"), volume("/media/u/AB")};
    const Case cases[] = {
        {"a camera card and a read-only drive never", {volume("/media/u/A001", true), volume("/media/u/RO", false, true), volume("/media/u/A")}, {}, {}, {"A"}},
        {"a longer name is another drive", drives, {}, {"/media/u/AB/Backup"}, {"A"}},
        {"a destination below the root", drives, {}, {"/media/u/A/Backup"}, {"AB"}},
        {"the root itself, given with a slash", drives, {}, {QUrl::fromLocalFile("/media/u/A/")}, {"AB"}},
        {"a source equal to the root", drives, {source("/media/u/A")}, {}, {"AB"}},
        {"a source below the root", drives, {source("/media/u/A/DCIM")}, {}, {"A", "AB"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(names(SetupLayout::diskSuggestions(c.volumes, c.sources, c.destinations)), c.offered);
    }
}

// Unlike the backup suggestions, this menu keeps card-like volumes, and a destination in a folder
// below the root does not remove its volume.
TEST(SetupLayout, TheOtherCardMenuLeavesOutOnlyVolumesWhoseRootIsTaken)
{
    const QVariantList volumes{volume("/media/u/A001", true), volume("/media/u/RAID"), volume("/media/u/B")};
    struct Case {
        const char *name;
        QVariantList sources, destinations;
        QStringList offered;
    };
    const Case cases[] = {
        {"nothing taken", {}, {}, {"A001", "RAID", "B"}},
        {"a root that is a destination, dropped with a slash", {}, {"/media/u/RAID/"}, {"A001", "B"}},
        {"a volume holding a destination folder", {}, {"/media/u/B/Backup"}, {"A001", "RAID", "B"}},
        {"a source", {source("/media/u/A001")}, {}, {"RAID", "B"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(names(SetupLayout::menuVolumes(volumes, c.sources, c.destinations)), c.offered);
    }
    EXPECT_TRUE(SetupLayout::menuVolumes({}, {}, {}).isEmpty());
}

TEST(SetupLayout, DriveRowLabels)
{
    // The outer blanks and newline go first, then the slash and colon each become a dash: " A/B:C
    // \n" gives "A-B-C".
    EXPECT_EQ(SetupLayout::projectFolderLabel(SetupLayout::projectFolderName(" A/B:C \n"), false), "新建「A-B-C」");
    EXPECT_EQ(SetupLayout::projectFolderLabel("A-B-C", true), "用「A-B-C」");
    EXPECT_EQ(SetupLayout::projectFolderSymbol(true), "folder");
    EXPECT_EQ(SetupLayout::projectFolderSymbol(false), "folder.badge.plus");
    EXPECT_EQ(SetupLayout::projectFolderHelp(true), "盘里已有这个文件夹，接着往里拷");
    EXPECT_EQ(SetupLayout::projectFolderHelp(false), "在盘根目录建一个和项目同名的文件夹");
    // An empty name or "." would mean the drive's root itself and ".." its parent, so none of them
    // can name a new folder.
    for (const char *bad : {"", ".", ".."})
        EXPECT_FALSE(SetupLayout::projectFolderUsable(SetupLayout::projectFolderName(QString::fromUtf8(bad)))) << bad;
    // Cleaning trims ".." but does not reject it; that is left to projectFolderUsable, so a caller
    // needs both steps.
    EXPECT_EQ(SetupLayout::projectFolderName(" .. "), "..");
    EXPECT_TRUE(SetupLayout::projectFolderUsable("...")) << "a name of three dots is an ordinary folder";
    EXPECT_EQ(SetupLayout::missingDriveFolder(""), "盘根目录");
    EXPECT_EQ(SetupLayout::missingDriveFolder("TinLantern"), "TinLantern");
    EXPECT_EQ(SetupLayout::missingDriveHelp("RAID", ""), "这个项目之前拷到过「RAID」，插上后自动选中");
    EXPECT_EQ(SetupLayout::missingDriveHelp("RAID", "TinLantern"), "这个项目之前拷到过「RAID / TinLantern」，插上后自动选中");
    // The drive is in and the folder is gone from it: never "plug it in".
    EXPECT_EQ(SetupLayout::missingDriveHelp("RAID", "TinLantern", true), "这个项目之前拷到过「RAID / TinLantern」，盘插着，但文件夹已不在盘上");
    EXPECT_EQ(SetupLayout::missingDriveTag(false), "没插");
    EXPECT_EQ(SetupLayout::missingDriveTag(true), "文件夹不在");
}

// Two drives of one label would be two identical entries: where both are listed, each adds where
// it is mounted; where one is, it reads as its label alone. A label-only project folder that two
// plugged drives could hold says so.
TEST(SetupLayout, DrivesOfOneLabelAreToldApartWhereBothAreListed)
{
    // volume() would name the second drive "h1-SHB" after its path, so the label is overwritten
    // and the two SHUTTLE drives differ only in where they are mounted.
    const auto labelled = [](const char *url) {
        QVariantMap v = volume(url);
        v["name"] = "SHUTTLE";
        return v;
    };
    const QVariantList volumes{labelled("/media/u/SHUTTLE"), labelled("/media/u/h1-SHB"), volume("/media/u/RAID")};
    const auto shown = [](const QVariantList &list) {
        QStringList out;
        for (const QVariant &v : list)
            out << SetupLayout::volumeEntry(v.toMap());
        return out;
    };
    struct Case {
        const char *name;
        QVariantList destinations;
        QStringList offered;
    };
    // Whether a label is ambiguous depends on the drives left after the taken ones are dropped.
    // Once h1-SHB is a destination, the other SHUTTLE loses its path again.
    const Case cases[] = {
        {"both listed",
         {},
         {"SHUTTLE · /media/u/SHUTTLE（64.00 GB）", "SHUTTLE · /media/u/h1-SHB（64.00 GB）", "RAID（64.00 GB）"}},
        {"one a destination", {"/media/u/h1-SHB"}, {"SHUTTLE（64.00 GB）", "RAID（64.00 GB）"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Both lists agree here because no volume is card-like or read-only and the destination is
        // a drive's root.
        EXPECT_EQ(shown(SetupLayout::menuVolumes(volumes, {}, c.destinations)), c.offered);
        EXPECT_EQ(shown(SetupLayout::diskSuggestions(volumes, {}, c.destinations)), c.offered);
    }
    EXPECT_EQ(SetupLayout::missingDriveTag(true, 2), "同名的盘有 2 块");
    EXPECT_EQ(SetupLayout::missingDriveHelp("SHUTTLE", "Old", true, 2),
              "插着 2 块叫「SHUTTLE」的盘，分不出这个项目的文件夹在哪一块上；只留它所在的那块，就会自动选中");
    // A count of 0 for an absent drive keeps the plain "not plugged in" tag.
    EXPECT_EQ(SetupLayout::missingDriveTag(false, 0), "没插");
}
