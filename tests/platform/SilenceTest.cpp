/*
 * Checks how a folder path becomes the words for a drive that does not answer: which listed drive
 * holds the folder, whether it is called by label, mount point or folder name, and what phrase
 * follows. The listing goes in both as VolumeInfo values and as QVariantMap rows, and both forms
 * must give the same text. Later tests cover the flag a row carries and paths that no listed drive
 * holds.
 */
#include "platform/Silence.h"
#include "platform/VolumeInfo.h"

#include <QUrl>
#include <QVariantMap>
#include <gtest/gtest.h>

namespace {

// Here url is a plain local path, not a file URL; fields other than url and name are left as
// VolumeInfo sets them.
VolumeInfo volume(const QString &url, const QString &name)
{
    VolumeInfo v;
    v.url = url;
    v.name = name;
    return v;
}

struct Case {
    const char *what;
    std::vector<VolumeInfo> volumes;
    QString folder;
    QString said;
};

// Paths under a folder no test machine mounts anything on: a folder no listed drive holds is
// told by the mount table, which has only the system's root there.
const QString kMedia = QStringLiteral("/zelk-nowhere/media");

} // namespace

TEST(Silence, TellsTheDriveByItsLabelAndByItsMountPointOnlyWhereTwoShareIt)
{
    const VolumeInfo shuttle = volume(kMedia + "/SHUTTLE", "SHUTTLE");
    const VolumeInfo beta1 = volume(kMedia + "/shut1", "Beta"), beta2 = volume(kMedia + "/shut2", "Beta");
    // The label wins unless another listed drive has it too. With beta1 and beta2 both called
    // Beta, a folder under shut2 is told by the full mount path; with beta2 alone it is told as
    // Beta.
    const Case cases[] = {
        {"a folder on a labelled drive", {shuttle, beta1}, kMedia + "/SHUTTLE/Day 1/A001", "SHUTTLE 没有响应"},
        {"the drive's own root", {shuttle}, kMedia + "/SHUTTLE", "SHUTTLE 没有响应"},
        {"a file URL", {shuttle}, QUrl::fromLocalFile(kMedia + "/SHUTTLE/Day 1").toString(), "SHUTTLE 没有响应"},
        {"two drives share the label", {shuttle, beta1, beta2}, kMedia + "/shut2/Day 1", kMedia + "/shut2 没有响应"},
        {"the other of the two", {beta1, beta2}, kMedia + "/shut1", kMedia + "/shut1 没有响应"},
        {"a label shared by no listed drive", {beta2}, kMedia + "/shut2/B", "Beta 没有响应"},
        {"a drive without a label: its mount folder", {volume(kMedia + "/mnt-a001", "")}, kMedia + "/mnt-a001/X",
         "mnt-a001 没有响应"},
        {"a drive not listed: the folder", {shuttle}, kMedia + "/elsewhere/Proj", "Proj 没有响应"},
        {"no listing at all", {}, kMedia + "/SHUTTLE/Proj", "Proj 没有响应"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Silence::of(c.volumes, c.folder), c.said);
        // The views hand the same listing as rows.
        QVariantList rows;
        // Rows carry a file URL where the struct has a bare path, so matching a folder to its
        // drive must work from either form.
        for (const VolumeInfo &v : c.volumes)
            rows << QVariantMap{{QStringLiteral("url"), QUrl::fromLocalFile(v.url)}, {QStringLiteral("name"), v.name}};
        EXPECT_EQ(Silence::of(rows, c.folder), c.said);
    }
    EXPECT_EQ(Silence::of(QStringLiteral("T7 Shield")), QStringLiteral("T7 Shield 没有响应"));
    EXPECT_EQ(Silence::tag(), QStringLiteral("没有响应"));
}

TEST(Silence, AnAlertSaysTheSentenceAndAListPutsTheTagBesideTheName)
{
    const VolumeInfo shuttle = volume(kMedia + "/SHUTTLE", "SHUTTLE");
    EXPECT_EQ(Silence::sentence({shuttle}, kMedia + "/SHUTTLE/Day 1"), QStringLiteral("SHUTTLE 没有响应。"));
    // The vector type is spelled out because bare braces could also stand for an empty list of
    // rows.
    EXPECT_EQ(Silence::sentence(std::vector<VolumeInfo>{}, kMedia + "/SHUTTLE/Proj"), QStringLiteral("Proj 没有响应。"));
    // The same from the views' rows.
    const QVariantList rows{QVariantMap{{QStringLiteral("url"), QUrl::fromLocalFile(shuttle.url)}, {QStringLiteral("name"), shuttle.name}}};
    EXPECT_EQ(Silence::sentence(rows, kMedia + "/SHUTTLE/Day 1"), QStringLiteral("SHUTTLE 没有响应。"));
    EXPECT_EQ(Silence::aside(QStringLiteral("SHUTTLE")), QStringLiteral("SHUTTLE（没有响应）"));
}

TEST(Silence, ARowKeepsSilentOnlyWhereItSaysItDoesNotAnswer)
{
    // A missing key counts as answering; only an explicit false makes a row silent.
    const struct {
        const char *what;
        QVariantMap row;
        bool answers;
    } cases[] = {
        {"no word of it", {{QStringLiteral("url"), QStringLiteral("file:///media/SHUTTLE")}}, true},
        {"an empty row", {}, true},
        {"answering", {{QStringLiteral("answering"), true}}, true},
        {"not answering", {{QStringLiteral("answering"), false}}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Silence::answers(c.row), c.answers);
    }
    // A row told either way reads back so, under the key the views read.
    for (const bool answers : {true, false}) {
        QVariantMap row{{QStringLiteral("url"), QStringLiteral("file:///media/SHUTTLE")}};
        Silence::setAnswers(row, answers);
        EXPECT_EQ(Silence::answers(row), answers);
        // This also catches a true that was never written: answers() would still pass by default,
        // but an absent key gives an invalid QVariant, which differs from QVariant(true).
        EXPECT_EQ(row.value(QStringLiteral("answering")), QVariant(answers));
    }
}

TEST(Silence, AFolderOnNoMountIsNeverKnownSilent)
{
    EXPECT_FALSE(Silence::knownSilent(kMedia + "/SHUTTLE/Day 1"));
    // The root is asked about directly too, as the mount that paths outside every other mount fall
    // back to.
    EXPECT_FALSE(Silence::knownSilent(QStringLiteral("/")));
}
