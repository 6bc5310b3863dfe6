/*
 * Writes PDF reports from made-up card records and reads them back with command line tools:
 * pdftotext for the words, pdfinfo for pages and properties, pdffonts and pdfimages for what is
 * embedded. The helpers build clips, files and cards with fixed values, and History supplies a
 * temporary folder with a thumbnail and the call to ReportGenerator. Page text is compared with
 * its whitespace removed, so expected strings are written without spaces. The CommonSpec, row
 * height, camera and card order tests call the generator's functions directly and need no PDF.
 */
#include "ReportGenerator.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include "ExternalTools.h"

namespace {

// pdftotext keeps the words but not always the spacing between them.
QString squeezed(QString text) { return text.remove(QRegularExpression(QStringLiteral("\\s+"))); }

// Extracts one page to standard output and squeezes it, so "Night Shoot 拷卡报告" is looked up as
// "NightShoot拷卡报告". The squeeze also removes the form feed pdftotext puts after a page, which lets
// a test ask what the page's text ends with.
QString pageText(const QString &pdf, int page)
{
    return squeezed(toolOutput(QStringLiteral("pdftotext"),
                            {QStringLiteral("-layout"), QStringLiteral("-f"), QString::number(page), QStringLiteral("-l"), QString::number(page),
                             QStringLiteral("-enc"), QStringLiteral("UTF-8"), pdf, QStringLiteral("-")}));
}

// Returns -1 when pdfinfo printed no page count, which no expected count equals.
int pageCount(const QString &pdf)
{
    const QString info = toolOutput(QStringLiteral("pdfinfo"), {pdf});
    const auto m = QRegularExpression(QStringLiteral("^Pages:\\s+(\\d+)$"), QRegularExpression::MultilineOption).match(info);
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

// A moment in December 2026 in the machine's own time zone, so a day given here stays the same
// calendar day when shown as local time.
QDateTime at(int day, int hour, int minute)
{
    return QDateTime(QDate(2026, 12, day), QTime(hour, minute), QTimeZone::systemTimeZone());
}

// Every clip made here has the same specification, so a card's clips agree until a test changes
// one of them.
ClipInfo videoClip(const QString &thumbnail)
{
    ClipInfo c;
    c.videoCodec = QStringLiteral("ProRes 422 HQ");
    c.width = 3840;
    c.height = 2160;
    c.fps = 25;
    c.duration = 10.5;
    c.audioCodec = QStringLiteral("PCM");
    c.sampleRate = 48000;
    c.channels = 2;
    c.startTimecode = QStringLiteral("01:00:00:00");
    // Three equal values, which the colour line shows once as "Rec.709".
    c.transferFunction = c.colorPrimaries = c.yCbCrMatrix = QStringLiteral("Rec.709");
    c.cameraMake = QStringLiteral("Sony");
    c.cameraModel = QStringLiteral("FX6");
    c.thumbnail = thumbnail;
    return c;
}

FileRecord file(const QString &relPath, FileStatus status = FileStatus::verified)
{
    FileRecord f;
    f.relPath = relPath;
    f.size = 1'234'567;
    // A failed file has no hash. A test that changes the status later, as fourCards() does, has to
    // clear the hash itself.
    f.hash = status == FileStatus::failed ? QString() : QStringLiteral("0123456789abcdef");
    f.status = status;
    f.kind = MediaKinds::classify(relPath);
    return f;
}

// Builds a card that passes in full: every file verified and one manifest for each of its two
// destinations. Tests then spoil the part they are about.
CardRecord card(const QString &name, QDateTime start, int videos, const QString &thumbnail = {}, bool soundAndSidecar = false)
{
    CardRecord c;
    c.id = QUuid::createUuid();
    c.projectName = QStringLiteral("Project");
    c.cardName = name;
    c.sourcePath = QStringLiteral("/media/dit/") + name;
    c.destinations = {QStringLiteral("/mnt/raid1/Day1/") + name, QStringLiteral("/mnt/shuttle/Day1/") + name};
    c.start = start;
    c.end = start.addSecs(1200);
    c.hostName = QStringLiteral("dit-cart");
    // The report compares manifests with destinations, so a card whose list is shorter counts as
    // one whose manifests were not all written.
    for (const QString &d : c.destinations)
        c.mhlFiles << d + QStringLiteral("/") + name + QStringLiteral("_2026-12-09_090000.mhl");
    for (int i = 0; i < videos; ++i) {
        // The number is padded to three digits: card A001 gets A001C001.MP4, A001C002.MP4 and so
        // on.
        FileRecord f = file(QStringLiteral("PRIVATE/M4ROOT/CLIP/%1C%2.MP4").arg(name).arg(i + 1, 3, 10, QLatin1Char('0')));
        f.clip = videoClip(thumbnail);
        c.files.push_back(f);
    }
    if (soundAndSidecar) {
        FileRecord wav = file(QStringLiteral("AUDIO/%1_T01.WAV").arg(name));
        ClipInfo a;
        a.duration = 190;
        a.audioCodec = QStringLiteral("PCM");
        a.sampleRate = 48000;
        a.channels = 2;
        a.startTimecode = QStringLiteral("01:00:00:00");
        a.timecodeFrameRate = 25;
        // Marks the sound file's frame rate as a guess, which the audio table shows as "估计25fps"
        // beside the timecode.
        a.timecodeFrameRateAssumed = true;
        wav.clip = a;
        c.files.push_back(wav);
        c.files.push_back(file(QStringLiteral("PRIVATE/M4ROOT/CLIP/%1C001M01.XML").arg(name)));
    }
    // Summed once all files are in. A test that adds or removes files afterwards has to correct
    // totalBytes itself if the total matters to it.
    for (const FileRecord &f : c.files)
        c.totalBytes += f.size;
    return c;
}

// The card with its copies on the shuttle drive not read back from that drive.
CardRecord notReadBack(CardRecord c)
{
    // The reason begins with the destination's path and a full-width colon, which ties it to one
    // drive; here that is the last destination.
    c.notReadBack = QStringList{c.destinations.last() + QStringLiteral("：") + notReadBackText(QStringLiteral("/dev/sdb1"))};
    return c;
}

// A history folder with its Thumbnails, and one bright thumbnail.
struct History {
    QTemporaryDir dir;
    QString thumbs() const { return dir.filePath(QStringLiteral("Thumbnails")); }
    QString pdf(const QString &name) const { return dir.filePath(name); }

    History()
    {
        QDir(dir.path()).mkpath(QStringLiteral("Thumbnails"));
        QImage img(480, 270, QImage::Format_RGB32);
        img.fill(QColor(220, 40, 200));
        QPainter p(&img);
        p.fillRect(0, 0, 240, 135, QColor(40, 200, 220));
        // The painter has to finish before the image is saved, since it still holds the image
        // while active.
        p.end();
        img.save(dir.filePath(QStringLiteral("Thumbnails/clip.jpg")), "JPEG", 85);
    }

    Result<void> write(const QString &pdf, const QString &title, std::vector<CardRecord> cards) const
    {
        // No icon is passed, so images found in a PDF written this way come from thumbnails.
        ReportGenerator generator(title, std::move(cards), ReportGenerator::Assets{std::nullopt, thumbs()});
        return generator.write(pdf);
    }
};

// Four cards given out of order: A all good with 12 clips, a sound file and a sidecar (two
// pages), B with a failed file, C with one manifest for two destinations, D with MD5 and
// SHA-1; B, C and D fit one page each.
std::vector<CardRecord> fourCards()
{
    CardRecord a = card(QStringLiteral("A001"), at(9, 9, 0), 12, QStringLiteral("clip.jpg"), true);
    // One clip in a smaller picture size than the other eleven, which has to be marked as off the
    // common specification in its row.
    a.files[2].clip->width = 1920;
    a.files[2].clip->height = 1080;
    a.files[2].clip->audioTimecode = QStringLiteral("01:00:00:12");
    CardRecord b = card(QStringLiteral("B002"), at(9, 11, 0), 2, QStringLiteral("clip.jpg"));
    b.files[1].status = FileStatus::failed;
    b.files[1].hash.clear();
    // Doubled to make the message long enough to need wrapping in the failure details.
    b.files[1].error = QStringLiteral("B002C002.MP4：/mnt/shuttle/Day1/B002/PRIVATE/M4ROOT/CLIP/B002C002.MP4：回读校验不一致 ").repeated(2);
    b.mhlFiles.clear();
    CardRecord c = card(QStringLiteral("C003"), at(9, 13, 0), 1);
    // Leaves one manifest for two destinations, with every file still verified.
    c.mhlFiles.removeLast();
    CardRecord d = card(QStringLiteral("D004"), at(10, 8, 0), 1, QStringLiteral("clip.jpg"));
    for (FileRecord &f : d.files)
        if (f.ok())
            f.additionalHashes = std::map<AdditionalHashAlgorithm, QString>{
                {AdditionalHashAlgorithm::md5, QStringLiteral("9e107d9d372bb6826bd81d3542a419d6")},
                {AdditionalHashAlgorithm::sha1, QStringLiteral("2fd4e1c67a2d28fced849ee1bb76e7391b93eb12")}};
    // Out of order on purpose, so that page order shows the generator's sorting. The banner test
    // picks cards by these positions, so changing the order changes its cases.
    return {d, b, a, c};
}

} // namespace

TEST(ReportGenerator, WritesA4PagesWithTitleCreatorAndEmbeddedFonts)
{
    History h;
    const QString pdf = h.pdf(QStringLiteral("report.pdf"));
    ASSERT_TRUE(h.write(pdf, QStringLiteral("Night Shoot"), fourCards()).ok());

    // Given a page range, pdfinfo prints a size line for each page instead of a single one; 99 is
    // simply beyond the last page.
    const QString info = toolOutput(QStringLiteral("pdfinfo"), {QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"),
                                                             QStringLiteral("99"), pdf});
    const auto field = [&](const char *name) {
        return QRegularExpression(QStringLiteral("^%1:\\s+(.*)$").arg(QLatin1String(name)), QRegularExpression::MultilineOption)
            .match(info)
            .captured(1);
    };
    EXPECT_EQ(field("Title"), QStringLiteral("Night Shoot 拷卡报告"));
    EXPECT_EQ(field("Creator"), QStringLiteral("ZELK"));
    const auto sizes = QRegularExpression(QStringLiteral("^Page\\s+\\d+ size:\\s+(.*)$"), QRegularExpression::MultilineOption);
    int pages = 0;
    for (auto it = sizes.globalMatch(info); it.hasNext(); ++pages)
        EXPECT_EQ(it.next().captured(1).trimmed(), QStringLiteral("595 x 842 pts (A4)"));
    // Guards the loop above: if a page had no size line, or none matched at all, the counts would
    // differ.
    EXPECT_EQ(pages, pageCount(pdf));

    // The first two lines are the table's heading and its rule.
    const QStringList fonts = toolOutput(QStringLiteral("pdffonts"), {pdf}).split(QLatin1Char('\n'), Qt::SkipEmptyParts).mid(2);
    ASSERT_FALSE(fonts.isEmpty());
    bool cjk = false;
    for (const QString &line : fonts) {
        // name type encoding emb sub uni object ID
        const QStringList cols = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        ASSERT_GE(cols.size(), 6) << line.toStdString();
        // Counted from the right because a font type can contain spaces, such as "CID TrueType".
        // The last five columns are emb, sub, uni and the two numbers of the object ID, so size -
        // 5 is emb.
        EXPECT_EQ(cols[cols.size() - 5], QStringLiteral("yes")) << "not embedded: " << line.toStdString();
        cjk = cjk || line.contains(QStringLiteral("NotoSansCJK"));
    }
    EXPECT_TRUE(cjk) << "no Noto Sans CJK font in the report";
}

TEST(ReportGenerator, EveryCardStartsAPageAndLongVideoTablesRepeatTheirHeader)
{
    History h;
    const QString pdf = h.pdf(QStringLiteral("report.pdf"));
    ASSERT_TRUE(h.write(pdf, QStringLiteral("Night Shoot"), fourCards()).ok());

    // Cover, A001 over two pages, then B002, C003 and D004 by start; the guide fits under D004.
    ASSERT_EQ(pageCount(pdf), 6);
    // An empty entry is a page on which no card starts: the cover and the second page of A001.
    const QString expectedHeading[] = {{}, QStringLiteral("素材卡：A001"), {}, QStringLiteral("素材卡：B002"),
                                       QStringLiteral("素材卡：C003"), QStringLiteral("素材卡：D004")};
    for (int page = 1; page <= 6; ++page) {
        SCOPED_TRACE(page);
        const QString text = pageText(pdf, page);
        const QString &heading = expectedHeading[page - 1];
        EXPECT_EQ(text.count(QStringLiteral("素材卡：")), heading.isEmpty() ? 0 : 1);
        EXPECT_TRUE(heading.isEmpty() || text.contains(heading));
        // Footer with the page badge on every page; the running header from page 2 on.
        EXPECT_TRUE(text.contains(QStringLiteral("ZELK·生成于")));
        // The page badge is the last text on the page, so the squeezed text ends with the page
        // number.
        EXPECT_TRUE(text.endsWith(QString::number(page))) << text.right(20).toStdString();
        EXPECT_EQ(text.startsWith(QStringLiteral("NightShoot拷卡报告")), page > 1);
    }

    // The cover adds up all four cards: 12 + 2 + 1 + 1 = 16 videos, plus A001's one sound file and
    // one sidecar.
    const QString cover = pageText(pdf, 1);
    for (const char *s : {"拷卡报告", "OFFLOADREPORT", "2026年12月9日–2026年12月10日", "有1个文件未通过校验，请查看各素材卡的失败明细",
                          "任务总览", "PROJECTOVERVIEW", "素材卡数4", "备份目的地/mnt/raid1/Day1/mnt/shuttle/Day1",
                          "操作电脑dit-cart", "素材总览", "CLIPSOVERVIEW", "视频16", "声音1", "其他1"})
        EXPECT_TRUE(cover.contains(QString::fromUtf8(s))) << s << "\n" << cover.toStdString();

    // A001 has 12 videos, a sound file and a sidecar, 14 files in all; the summary names just
    // videos and sound, so the sidecar shows up in the total alone.
    const QString a1 = pageText(pdf, 2), a2 = pageText(pdf, 3);
    for (const char *s : {"✓全部通过（14个文件）", "14（视频12·音频1）", "摄影机SonyFX6", "画面ProRes422HQ·3840×2160·25fps",
                          "色彩Rec.709", "声音PCM·48kHz·2声道", "视频素材列表", "VIDEOCLIPS", "片段开始时码时长大小状态",
                          "规格不同：ProRes422HQ·1920×1080·25fps", "LTC01:00:00:12"})
        EXPECT_TRUE(a1.contains(QString::fromUtf8(s))) << s << "\n" << a1.toStdString();
    // The column headings follow the running header directly, which shows that the video table
    // went on over the page break and repeated its header.
    EXPECT_TRUE(a2.startsWith(QStringLiteral("NightShoot拷卡报告片段开始时码时长大小状态"))) << a2.toStdString();
    for (const char *s : {"A001C012.MP4", "音频素材列表", "AUDIOCLIPS", "BWF01:00:00:00（估计25fps）", "48000Hz", "其他文件",
                          "OTHERFILES", "PRIVATE/M4ROOT/CLIP/A001C001M01.XML"})
        EXPECT_TRUE(a2.contains(QString::fromUtf8(s))) << s << "\n" << a2.toStdString();

    const QString b = pageText(pdf, 4);
    for (const char *s : {"✕1个文件未通过校验", "失败明细", "FAILEDFILES", "PRIVATE/M4ROOT/CLIP/B002C002.MP4", "回读校验不一致", "✕失败"})
        EXPECT_TRUE(b.contains(QString::fromUtf8(s))) << s << "\n" << b.toStdString();
    // Its manifests are missing too: named after the failed files, as its row names them.
    EXPECT_TRUE(b.contains(QStringLiteral("✕1个文件未通过校验；哈希清单(MHL)没能写入所有目的地"))) << b.toStdString();
    EXPECT_TRUE(pageText(pdf, 5).contains(QStringLiteral("✕哈希清单(MHL)没能写入所有目的地")));

    const QString d = pageText(pdf, 6);
    for (const char *s : {"MD59e107d9d372bb6826bd81d3542a419d6", "SHA-12fd4e1c67a2d28fced849ee1bb76e7391b93eb12",
                          "如何自行复核", "VERIFYYOURBACKUPS", "xxhsum-H64文件", "中该文件的xxhash64be值比较"})
        EXPECT_TRUE(d.contains(QString::fromUtf8(s))) << s << "\n" << d.toStdString();
}

// The cover has one banner for all cards, so each reason for a red one needs its own wording. A
// failed file, a manifest not written and a copy not read back are different things for the reader
// to act on.
TEST(ReportGenerator, BannerTellsFailuresFromMissingManifestsFromSuccess)
{
    History h;
    const std::vector<CardRecord> cards = fourCards();   // D, B, A, C
    // The date line runs from the first card's start to the last card's end, one day when equal.
    struct Case { const char *name; std::vector<CardRecord> cards; const char *dateAndBanner; };
    // Each expected string joins the date line to the banner. D004 is from the 10th and the others
    // from the 9th, so pairs with D004 show a range, while A001 with C003 shows one date; the
    // title in front proves no other date precedes it.
    const Case cases[] = {
        {"all passed", {cards[0], cards[2]}, "2026年12月9日–2026年12月10日✓全部文件已通过xxHash64回读校验"},
        {"a failed file", {cards[0], cards[1]}, "2026年12月9日–2026年12月10日✕有1个文件未通过校验，请查看各素材卡的失败明细"},
        {"a manifest missing", {cards[2], cards[3]}, "NightShoot2026年12月9日✕有素材卡的哈希清单(MHL)没能写入所有目的地"},
        {"not read back", {cards[0], notReadBack(cards[2])},
         "2026年12月9日–2026年12月10日✕有素材卡已写入并比对，但没能从盘上回读，请查看各素材卡的说明"},
        // Every kind of reason the cards have, not only the worst.
        {"a manifest missing and not read back", {cards[2], notReadBack(cards[3])},
         "NightShoot2026年12月9日✕有素材卡的哈希清单(MHL)没能写入所有目的地；有素材卡已写入并比对，但没能从盘上回读，请查看各素材卡的说明"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString pdf = h.pdf(QString::fromUtf8(c.name) + QStringLiteral(".pdf"));
        ASSERT_TRUE(h.write(pdf, QStringLiteral("Night Shoot"), c.cards).ok());
        EXPECT_TRUE(pageText(pdf, 1).contains(QString::fromUtf8(c.dateAndBanner))) << pageText(pdf, 1).toStdString();
    }
}

// A card whose copies on one drive were written and compared but could not be read back from
// that drive: its page says so, with the drive's why and what to do, in place of "all passed";
// each backup says whether it was read back, and no clip is ticked verified, as the record of
// this version and one of an earlier version (files left "verified") both have it.
TEST(ReportGenerator, ACardNotReadBackFromItsDriveSaysSoOnItsPage)
{
    History h;
    CardRecord earlier = notReadBack(card(QStringLiteral("A001"), at(9, 9, 0), 2, {}, true));
    // Differs from the earlier form in two ways: the unread destination is listed in a field of
    // its own, and the files are "compared" rather than "verified". Both forms must give the same
    // page.
    CardRecord current = earlier;
    current.unreadDestinations = QStringList{current.destinations.last()};
    for (FileRecord &f : current.files)
        f.status = FileStatus::compared;
    CardRecord both = current;
    both.unreadDestinations = both.destinations;
    // One reason per drive, in the order of the destinations: the new one for raid1, then the one
    // already there for the shuttle.
    both.notReadBack = QStringList{both.destinations.first() + QStringLiteral("：") + notReadBackText(QStringLiteral("/dev/sdc1")),
                                   both.notReadBack->first()};
    // The card is held by reference, so the three records above must stay alive as long as the
    // table.
    struct Case { const char *name; const CardRecord &card; QStringList backups; int unreadBackups; };
    const Case cases[] = {
        {"an earlier version's record", earlier, {"/mnt/raid1/Day1/A001✓已回读", "/mnt/shuttle/Day1/A001✕未回读"}, 1},
        {"this version's record", current, {"/mnt/raid1/Day1/A001✓已回读", "/mnt/shuttle/Day1/A001✕未回读"}, 1},
        {"no drive read back", both, {"/mnt/raid1/Day1/A001✕未回读", "/mnt/shuttle/Day1/A001✕未回读"}, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString pdf = h.pdf(QString::fromUtf8(c.name) + QStringLiteral(".pdf"));
        ASSERT_TRUE(h.write(pdf, QStringLiteral("Night Shoot"), {c.card}).ok());
        const QString page = pageText(pdf, 2);
        for (const QString &s : {QStringLiteral("校验结果✕已写入并比对，但没能从盘上回读"), QStringLiteral("未回读") + squeezed(c.card.notReadBack->first())})
            EXPECT_TRUE(page.contains(s)) << s.toStdString() << "\n" << page.toStdString();
        for (const QString &s : c.backups)
            EXPECT_TRUE(page.contains(s)) << s.toStdString() << "\n" << page.toStdString();
        EXPECT_FALSE(page.contains(QStringLiteral("全部通过"))) << page.toStdString();
        // The tables may run beyond page 2, so marks are counted over all of the card's pages.
        QString clips;
        for (int p = 2; p <= pageCount(pdf); ++p)
            clips += pageText(pdf, p);
        // Two videos, a sound and a sidecar: four marks of the card's verdict beside the backups'
        // lines, none of a verified clip.
        EXPECT_EQ(clips.count(QStringLiteral("✕未回读")), 4 + c.unreadBackups) << clips.toStdString();
        EXPECT_FALSE(clips.contains(QStringLiteral("✓已校验"))) << clips.toStdString();
    }
}

// With no cards nothing has failed, so the banner is the success one and the totals are zero. The
// table cells run together once squeezed: "视频" is followed by the count 0 and the duration
// 00:00:00.
TEST(ReportGenerator, ReportWithoutCardsIsOneGreenPage)
{
    History h;
    const QString pdf = h.pdf(QStringLiteral("empty.pdf"));
    ASSERT_TRUE(h.write(pdf, QStringLiteral("Empty"), {}).ok());
    ASSERT_EQ(pageCount(pdf), 1);
    const QString text = pageText(pdf, 1);
    for (const char *s : {"✓全部文件已通过xxHash64回读校验", "素材卡数0", "文件总数0", "视频000:00:000", "其他0—00B",
                          "如何自行复核", "xxhsum-H64文件"})
        EXPECT_TRUE(text.contains(QString::fromUtf8(s))) << s << "\n" << text.toStdString();
    // Without cards there is no host name to show and no first or last day, so the computer's row
    // and the date line are both left out.
    EXPECT_FALSE(text.contains(QStringLiteral("操作电脑")));
    EXPECT_FALSE(text.contains(QStringLiteral("年")));
}

TEST(ReportGenerator, LongTitleWrapsOnTheCoverAndIsCutInTheRunningHeader)
{
    History h;
    // Ends in a distinct word, so the running header can be checked at both ends: it keeps the
    // start and END and has the ellipsis U+2026 in between.
    const QString title = QStringLiteral("Tin Lantern 第二摄制组 外景 ").repeated(6) + QStringLiteral("END");
    QImage icon(128, 128, QImage::Format_ARGB32);
    icon.fill(QColor(240, 150, 0));
    ReportGenerator generator(title, {card(QStringLiteral("A001"), at(9, 9, 0), 1)}, {icon, h.thumbs()});
    const QString pdf = h.pdf(QStringLiteral("title.pdf"));
    ASSERT_TRUE(generator.write(pdf).ok());
    // Six lines of title push the clips overview onto a page of its own.
    ASSERT_EQ(pageCount(pdf), 3);
    EXPECT_TRUE(pageText(pdf, 1).contains(squeezed(title)));
    EXPECT_TRUE(pageText(pdf, 2).contains(QStringLiteral("素材总览")));
    // Takes the part of the page before the fixed words of the header, which leaves the shortened
    // title.
    const QString header = pageText(pdf, 2).section(QStringLiteral("拷卡报告"), 0, 0);
    EXPECT_TRUE(header.startsWith(QStringLiteral("TinLantern第二摄制组"))) << header.toStdString();
    EXPECT_TRUE(header.endsWith(QStringLiteral("END"))) << header.toStdString();
    EXPECT_TRUE(header.contains(QChar(0x2026))) << header.toStdString();
    // The icon on the cover band and in every footer.
    const QStringList images = toolOutput(QStringLiteral("pdfimages"), {QStringLiteral("-list"), pdf})
                                   .split(QLatin1Char('\n'), Qt::SkipEmptyParts)
                                   .mid(2);
    // Indexed by page number, so slot 0 stays unused. The card has no thumbnail, so the images
    // counted are the icon alone: two on the cover, one on each later page.
    int onPage[4] = {};
    for (const QString &line : images)
        if (const int page = line.section(QLatin1Char(' '), 0, 0, QString::SectionSkipEmpty).toInt(); page >= 1 && page <= 3)
            ++onPage[page];
    EXPECT_EQ(onPage[1], 2);
    EXPECT_EQ(onPage[2], 1);
    EXPECT_EQ(onPage[3], 1);
}

// A path too long for its row breaks after a separator, never inside a folder's name.
TEST(ReportGenerator, LongPathsBreakAfterASeparator)
{
    History h;
    CardRecord c = card(QStringLiteral("A001"), at(9, 9, 0), 1);
    c.sourcePath = QStringLiteral("/media/dit/SanDisk_Extreme_PRO_Card_Reader_Slot_2/PRIVATE_ROLLS/A001_CAMA_DAY03_NIGHT_EXT");
    c.destinations = {QStringLiteral("/media/dit/Shuttle_Drive_Number_Seven/TinLantern_Second_Unit/2026-12-09/A001_CAMA_DAY03_NIGHT_EXT")};
    const QString pdf = h.pdf(QStringLiteral("paths.pdf"));
    ASSERT_TRUE(h.write(pdf, QStringLiteral("Paths"), {c}).ok());
    // Read without -layout and without squeezing, because this test needs the lines as they were
    // broken.
    const QStringList lines = toolOutput(QStringLiteral("pdftotext"),
                                         {QStringLiteral("-f"), QStringLiteral("2"), QStringLiteral("-l"), QStringLiteral("2"),
                                          QStringLiteral("-enc"), QStringLiteral("UTF-8"), pdf, QStringLiteral("-")})
                                  .split(QLatin1Char('\n'));
    for (const QString &path : {c.sourcePath, c.destinations.first()}) {
        SCOPED_TRACE(path.toStdString());
        // The lines the path was drawn on, in order: they join to the whole path.
        QStringList parts;
        // Peels the path off line by line: a line that begins the remaining text is taken and cut
        // away, and other lines are passed over. An empty rest means the whole path was found in
        // order.
        QString rest = path;
        for (const QString &line : lines) {
            const QString l = line.trimmed();
            if (!l.isEmpty() && rest.startsWith(l)) {
                parts << l;
                rest = rest.mid(l.size());
                if (rest.isEmpty())
                    break;
            }
        }
        ASSERT_TRUE(rest.isEmpty()) << parts.join(QLatin1Char('|')).toStdString();
        // A path drawn on one line would make the check below pass without testing any break.
        ASSERT_GE(parts.size(), 2);
        // The last part ends the path itself, so it is left out of the check.
        for (qsizetype i = 0; i + 1 < parts.size(); ++i)
            EXPECT_TRUE(parts[i].endsWith(QLatin1Char('/'))) << parts.join(QLatin1Char('|')).toStdString();
    }
}

TEST(ReportGenerator, ThumbnailsAreReadOnlyFromInsideTheirFolder)
{
    History h;
    // A readable JPEG just outside the folder, and a link to it inside.
    QFile::copy(h.dir.filePath(QStringLiteral("Thumbnails/clip.jpg")), h.dir.filePath(QStringLiteral("outside.jpg")));
    ASSERT_TRUE(QFile::link(h.dir.filePath(QStringLiteral("outside.jpg")), h.dir.filePath(QStringLiteral("Thumbnails/link.jpg"))));
    QFile(h.dir.filePath(QStringLiteral("Thumbnails/broken.jpg"))).open(QIODevice::WriteOnly);

    CardRecord c = card(QStringLiteral("T001"), at(9, 9, 0), 0);
    // Thumbnail names come from the card record, so each bad kind is tried: a path leading out, a
    // link to a file outside, a missing file, an empty file, the folder itself, its parent and an
    // empty name. All rows are still written, and the first name alone yields an image.
    for (const char *name : {"clip.jpg", "../outside.jpg", "link.jpg", "missing.jpg", "broken.jpg", ".", "..", ""}) {
        FileRecord f = file(QStringLiteral("CLIPS/%1.MOV").arg(c.files.size()));
        f.clip = videoClip(QString::fromUtf8(name));
        c.files.push_back(f);
    }
    const QString pdf = h.pdf(QStringLiteral("thumbs.pdf"));
    ASSERT_TRUE(h.write(pdf, QStringLiteral("Thumbs"), {c}).ok());
    const QStringList images = toolOutput(QStringLiteral("pdfimages"), {QStringLiteral("-list"), pdf})
                                   .split(QLatin1Char('\n'), Qt::SkipEmptyParts)
                                   .mid(2);
    EXPECT_EQ(images.size(), 1) << images.join(QLatin1Char('\n')).toStdString();

    // Without a folder nothing is read at all.
    ReportGenerator noFolder(QStringLiteral("Thumbs"), {c}, {});
    ASSERT_TRUE(noFolder.write(pdf).ok());
    // Just the heading and its rule are left, so the list holds no image.
    EXPECT_EQ(toolOutput(QStringLiteral("pdfimages"), {QStringLiteral("-list"), pdf}).split(QLatin1Char('\n'), Qt::SkipEmptyParts).size(), 2);
}

// The parent folder does not exist, so the PDF cannot be opened. The failure has to come back as
// an error that names the path, and the generator must not create the folders to make it work.
TEST(ReportGenerator, RefusesAnUnwritablePathAndLeavesNothingBehind)
{
    History h;
    const QString pdf = h.pdf(QStringLiteral("no/such/folder/report.pdf"));
    const auto result = h.write(pdf, QStringLiteral("X"), fourCards());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), OffloadError::invalid(QStringLiteral("无法创建 PDF：") + pdf));
    EXPECT_FALSE(QFile::exists(pdf));
}

TEST(ReportGenerator, OrdersCardsByStartKeepingTheCallersOrderForEqualStarts)
{
    const QDateTime t = at(9, 9, 0);
    // "first" and "second" start at the same moment and must stay in the order given, which takes
    // a stable sort. Sorting is done by the time the generator is built, since cards() is read
    // without a write().
    std::vector<CardRecord> cards = {card(QStringLiteral("late"), t.addSecs(60), 0), card(QStringLiteral("first"), t, 0),
                                     card(QStringLiteral("second"), t, 0), card(QStringLiteral("early"), t.addSecs(-60), 0)};
    ReportGenerator g(QStringLiteral("x"), cards, {});
    QStringList names;
    for (const CardRecord &c : g.cards())
        names << c.cardName;
    EXPECT_EQ(names, (QStringList{QStringLiteral("early"), QStringLiteral("first"), QStringLiteral("second"), QStringLiteral("late")}));
}

// ---- Common specification and camera ----------------------------------------------------------

TEST(ReportCommonSpec, LinesJoinTheKnownParts)
{
    ClipInfo c;
    EXPECT_FALSE(ReportGenerator::CommonSpec::videoLine(c));
    EXPECT_FALSE(ReportGenerator::CommonSpec::colorLine(c));
    EXPECT_FALSE(ReportGenerator::CommonSpec::audioLine(c));
    c.width = 1920;   // a width without a height is no picture size
    EXPECT_FALSE(ReportGenerator::CommonSpec::videoLine(c));
    c.fps = 23.976;
    EXPECT_EQ(ReportGenerator::CommonSpec::videoLine(c), QStringLiteral("23.976 fps"));
    c = videoClip({});
    EXPECT_EQ(ReportGenerator::CommonSpec::videoLine(c), QStringLiteral("ProRes 422 HQ · 3840×2160 · 25 fps"));
    EXPECT_EQ(ReportGenerator::CommonSpec::colorLine(c), QStringLiteral("Rec.709"));
    EXPECT_EQ(ReportGenerator::CommonSpec::audioLine(c), QStringLiteral("PCM · 48 kHz · 2 声道"));
    // The values are now HLG, Rec.709, HLG in the order transfer, primaries, matrix. Repeats are
    // dropped and the first appearance sets the order, which gives "HLG / Rec.709".
    c.transferFunction = QStringLiteral("HLG");
    c.yCbCrMatrix = QStringLiteral("HLG");
    EXPECT_EQ(ReportGenerator::CommonSpec::colorLine(c), QStringLiteral("HLG / Rec.709"));
    c.sampleRate = 44100;
    // The rate is shown in whole kilohertz, so 44100 reads as 44.
    EXPECT_EQ(ReportGenerator::CommonSpec::audioLine(c), QStringLiteral("PCM · 44 kHz · 2 声道"));
    // Rates that cannot be shown as a whole number of kilohertz leave their part out, and the rest
    // of the line stays.
    for (double rate : {std::nan(""), 1e300, -std::numeric_limits<double>::infinity()}) {
        c.sampleRate = rate;
        EXPECT_EQ(ReportGenerator::CommonSpec::audioLine(c), QStringLiteral("PCM · 2 声道"));
    }
}

TEST(ReportCommonSpec, MostCommonTextBreaksTiesByTheSmallerText)
{
    using T = std::optional<QString>;
    struct Case { const char *name; std::vector<T> texts; T expected; };
    // The emoji begins with the UTF-16 unit D83D, which is below FF5E, while its code point 1F600
    // is above it. Comparing QString units would pick the emoji, comparing code points picks "～".
    const QString astral = QString::fromUcs4(U"\U0001F600");   // UTF-16 surrogates sort below U+FF5E
    // In the last row the raw text starts with "e", which sorts before "f". Once composed it
    // starts with é, U+00E9, which sorts after it, so "f" is expected.
    const Case cases[] = {
        {"none present", {std::nullopt, std::nullopt}, std::nullopt},
        {"empty", {}, std::nullopt},
        {"highest count", {QStringLiteral("b"), QStringLiteral("a"), QStringLiteral("b")}, QStringLiteral("b")},
        {"tie: smaller", {QStringLiteral("b"), QStringLiteral("a")}, QStringLiteral("a")},
        {"tie by code points", {astral, QStringLiteral("～")}, QStringLiteral("～")},
        {"tie after composition", {QStringLiteral("e\u0301x"), QStringLiteral("f")}, QStringLiteral("f")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ReportGenerator::CommonSpec::mostCommon(c.texts), c.expected);
    }
}

TEST(ReportCommonSpec, ClipsOffTheCommonLinesShowTheirDifferencesInOrder)
{
    auto withClip = [](ClipInfo clip) {
        FileRecord f = file(QStringLiteral("C.MOV"));
        f.clip = std::move(clip);
        return f;
    };
    ClipInfo hd = videoClip({});
    hd.width = 1920;
    hd.height = 1080;
    ClipInfo uhd = videoClip({});
    // Lacks every colour value and has four channels, so it differs from the rest in sound and has
    // no colour line at all.
    ClipInfo noColour = videoClip({});
    noColour.transferFunction.reset();
    noColour.colorPrimaries.reset();
    noColour.yCbCrMatrix.reset();
    noColour.channels = 4;

    // Two lines on half the clips each: the smaller text is the common one.
    const ReportGenerator::CommonSpec spec({withClip(uhd), withClip(hd), withClip(noColour), withClip(hd), file(QStringLiteral("X.MOV"))});
    EXPECT_EQ(spec.video, QStringLiteral("ProRes 422 HQ · 1920×1080 · 25 fps"));
    EXPECT_EQ(spec.color, QStringLiteral("Rec.709"));
    EXPECT_EQ(spec.audio, QStringLiteral("PCM · 48 kHz · 2 声道"));
    EXPECT_EQ(spec.differences(hd), QStringList());
    EXPECT_EQ(spec.differences(std::nullopt), QStringList());
    EXPECT_EQ(spec.differences(uhd), QStringList{QStringLiteral("ProRes 422 HQ · 3840×2160 · 25 fps")});
    // A line the clip does not have is not a difference, so the missing colour is passed over. The
    // picture's line comes before the sound's.
    EXPECT_EQ(spec.differences(noColour),
              (QStringList{QStringLiteral("ProRes 422 HQ · 3840×2160 · 25 fps"), QStringLiteral("PCM · 48 kHz · 4 声道")}));

    // The row is 46 points however many lines differ, plus the digest block.
    FileRecord row = withClip(noColour);
    EXPECT_EQ(ReportGenerator::rowHeight(row, spec), 46);
    EXPECT_EQ(ReportGenerator::rowHeight(withClip(hd), spec), 46);
    row.additionalHashes = std::map<AdditionalHashAlgorithm, QString>{{AdditionalHashAlgorithm::sha1, QStringLiteral("x")}};
    // The first extra digest adds 14 points and the second 11 more, which makes 25 for two.
    EXPECT_EQ(ReportGenerator::rowHeight(row, spec), 46 + 14);
    row.additionalHashes->insert_or_assign(AdditionalHashAlgorithm::md5, QStringLiteral("y"));
    EXPECT_EQ(ReportGenerator::rowHeight(row, spec), 46 + 25);
}

// Cameras are counted by model without regard to case, and shown as make and model unless the
// model already begins with the make, so "SONY FX6" does not become "sony SONY FX6".
TEST(ReportCommonSpec, MostCommonCameraCountsModelsCaselessAndPrefixesTheMakeOnce)
{
    // A null pointer leaves the field unset and "" sets it empty; the cases expect both to count
    // as not given.
    struct Cam { const char *make, *model; };
    struct Case { const char *name; std::vector<Cam> cams; std::optional<QString> expected; };
    // In the last case FX6, fx6 and Fx6 make three against two for C70; counted as separate
    // spellings each would have one and Canon would win. The answer keeps the spelling met first,
    // while the make may come from a later clip.
    const Case cases[] = {
        {"no camera", {{"Sony", nullptr}, {nullptr, ""}}, std::nullopt},
        {"make and model", {{"ARRI", "ALEXA 35"}}, QStringLiteral("ARRI ALEXA 35")},
        {"model begins with make", {{"sony", "SONY FX6"}}, QStringLiteral("SONY FX6")},
        {"no make", {{nullptr, "FX6"}, {"", "FX6"}}, QStringLiteral("FX6")},
        {"make from a later clip", {{nullptr, "FX6"}, {"Sony", "fx6"}}, QStringLiteral("Sony FX6")},
        {"tie: first clip wins", {{"Canon", "C70"}, {"Sony", "FX6"}, {"Sony", "FX6"}, {"Canon", "C70"}}, QStringLiteral("Canon C70")},
        {"case variants count as one", {{"Sony", "FX6"}, {"Canon", "C70"}, {"Canon", "C70"}, {"Sony", "fx6"}, {"Sony", "Fx6"}},
         QStringLiteral("Sony FX6")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A file without clip facts goes first in every case, so the search has to pass over it.
        std::vector<FileRecord> files{file(QStringLiteral("N.MOV"))};   // no clip facts
        for (const Cam &cam : c.cams) {
            FileRecord f = file(QStringLiteral("C.MOV"));
            f.clip = ClipInfo{};
            if (cam.make)
                f.clip->cameraMake = QString::fromUtf8(cam.make);
            if (cam.model)
                f.clip->cameraModel = QString::fromUtf8(cam.model);
            files.push_back(f);
        }
        EXPECT_EQ(ReportGenerator::mostCommonCamera(files), c.expected);
    }
}

namespace {

// Every page's text, one after another.
QString allText(const QString &pdf)
{
    QString text;
    // The page count is read once. If it is -1 the loop does not run and the text is empty.
    for (int page = 1, pages = pageCount(pdf); page <= pages; ++page)
        text += pageText(pdf, page);
    return text;
}

} // namespace

// The guide names the element that holds a file's xxHash64 in the manifests the cards' backups
// really carry, as xmllint finds it in what the writers write: MHL 1.1 <xxhash64be>, ASC MHL
// <xxh64>.
TEST(ReportGenerator, TheGuideNamesTheHashElementOfTheManifestsWritten)
{
    History h;
    CardRecord mhl = card(QStringLiteral("A001"), at(9, 9, 0), 1), asc = card(QStringLiteral("B002"), at(9, 10, 0), 1);
    mhl.manifestFormat = ManifestFormat::mhl11;
    asc.manifestFormat = ManifestFormat::ascMHL;
    struct Case {
        const char *name;
        std::vector<CardRecord> cards;
        const char *sentence;
    };
    // When both formats occur the guide has to name each element together with its format, since a
    // reader holds manifests of either kind.
    const Case cases[] = {
        {"MHL 1.1", {mhl}, "把输出哈希与.mhl中该文件的xxhash64be值比较"},
        {"ASC MHL", {asc}, "把输出哈希与.mhl中该文件的xxh64值比较"},
        {"both", {mhl, asc}, "把输出哈希与.mhl中该文件的xxhash64be（MHL1.1）或xxh64（ASCMHL）值比较"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString pdf = h.pdf(QStringLiteral("guide.pdf"));
        ASSERT_TRUE(h.write(pdf, QStringLiteral("Night Shoot"), c.cards).ok());
        // The guide follows the last card and its page depends on how many cards there are, so the
        // whole document is searched.
        const QString text = allText(pdf);
        EXPECT_TRUE(text.contains(QString::fromUtf8(c.sentence))) << text.toStdString();
        // A mix of the two element names that neither format uses. It is not part of "xxhash64be",
        // so it can be ruled out in every case.
        EXPECT_FALSE(text.contains(QStringLiteral("xxh64be"))) << text.toStdString();
    }
}

// The card's own strict second read that could not reach the card is told as that, never as
// the backups' read-back: on the card's page, its reasons and the cover's banner.
TEST(ReportGenerator, TheCardsSecondReadIsNotCalledTheBackupsReadBack)
{
    History h;
    const CardRecord base = card(QStringLiteral("A001"), at(9, 9, 0), 1);
    // The two reasons differ in the path they begin with: a destination for a backup, the card's
    // source path for the card itself.
    const QString backups = base.destinations.last() + QStringLiteral("：") + notReadBackText(QStringLiteral("/dev/sdb1"));
    const QString cardItself = base.sourcePath + QStringLiteral("：") + notReadAgainText(QStringLiteral("/dev/sdc1"));
    struct Case {
        const char *name;
        QStringList reasons;
        const char *verdict;
        const char *banner;
    };
    // In the last case the banner is matched up to the next heading, "任务总览", which shows that with
    // two reasons it ends there, without the closing advice to look at the cards' notes.
    const Case cases[] = {
        {"a backup", {backups}, "校验结果✕已写入并比对，但没能从盘上回读", "✕有素材卡已写入并比对，但没能从盘上回读，请查看各素材卡的说明"},
        {"the card", {cardItself}, "校验结果✕第二次读取无法从卡上读取", "✕有素材卡第二次读取无法从卡上读取，请查看各素材卡的说明"},
        {"both", {backups, cardItself}, "校验结果✕已写入并比对，但没能从盘上回读：shuttle；第二次读取无法从卡上读取",
         "✕有素材卡已写入并比对，但没能从盘上回读或第二次读取无法从卡上读取任务总览"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CardRecord unread = base;
        unread.strictVerify = true;
        unread.notReadBack = c.reasons;
        const QString pdf = h.pdf(QStringLiteral("second-read.pdf"));
        ASSERT_TRUE(h.write(pdf, QStringLiteral("Night Shoot"), {unread}).ok());
        const QString cover = pageText(pdf, 1), page = pageText(pdf, 2);
        EXPECT_TRUE(cover.contains(QString::fromUtf8(c.banner))) << cover.toStdString();
        EXPECT_TRUE(page.contains(QString::fromUtf8(c.verdict))) << page.toStdString();
        // Compares two truths, so the reason must appear when the card has it and must be absent
        // when it has not.
        EXPECT_EQ(page.contains(QStringLiteral("未回读") + squeezed(backups)), c.reasons.contains(backups)) << page.toStdString();
        EXPECT_EQ(page.contains(QStringLiteral("第二次读取") + squeezed(cardItself)), c.reasons.contains(cardItself)) << page.toStdString();
        // With the card's own read as the sole reason, neither page may speak of backups that
        // could not be read back.
        if (!c.reasons.contains(backups)) {
            EXPECT_FALSE(cover.contains(QStringLiteral("没能从盘上回读")) || page.contains(QStringLiteral("没能从盘上回读")));
        }
    }
}

// A card resumed into the same folders after a failed run counts once on the cover, by its
// newest run, and only that run has a page: no section says a failure the cover does not count.
// The same card copied into other folders is a copy of its own.
TEST(ReportGenerator, TheCoverCountsACardRunAgainIntoTheSameFoldersOnce)
{
    History h;
    // The shared fingerprint marks the first three records as the same card: three files of
    // 1,234,567 bytes each.
    const CardFingerprint print{QUuid::createUuid(), 3, 3 * 1'234'567, QStringLiteral("0123456789abcdef")};
    CardRecord failed = card(QStringLiteral("A001"), at(9, 9, 0), 3);
    failed.fingerprint = print;
    failed.files[2].status = FileStatus::failed;
    failed.files.pop_back();   // the full drive ended it before the last file
    // card() summed three files, so after one is taken out the total is set by hand to match the
    // two that remain.
    failed.totalBytes = 2 * 1'234'567;
    CardRecord resumed = card(QStringLiteral("A001"), at(9, 10, 0), 3);
    resumed.fingerprint = print;
    CardRecord elsewhere = card(QStringLiteral("A001"), at(9, 11, 0), 3);
    elsewhere.fingerprint = print;
    // Same fingerprint but another folder, so this is a further copy of the card and not a later
    // run of the earlier one.
    elsewhere.destinations = {QStringLiteral("/mnt/shuttle2/Day1/A001")};
    elsewhere.mhlFiles = {elsewhere.destinations[0] + QStringLiteral("/A001.mhl")};
    CardRecord other = card(QStringLiteral("B002"), at(9, 12, 0), 2);

    const QString pdf = h.pdf(QStringLiteral("resumed.pdf"));
    ASSERT_TRUE(h.write(pdf, QStringLiteral("Night Shoot"), {failed, resumed, elsewhere, other}).ok());
    const QString cover = pageText(pdf, 1);
    // Counted are the resumed run, the copy elsewhere and B002: 3 cards with 3 + 3 + 2 = 8 files.
    // Adding the first run as well would give 4 cards and 10 files.
    for (const QString &s : {QStringLiteral("✓全部文件已通过xxHash64回读校验"), QStringLiteral("素材卡数3"),
                             QStringLiteral("总大小") + squeezed(Fmt::bytes(8 * 1'234'567)), QStringLiteral("文件总数8"),
                             QStringLiteral("视频8")})
        EXPECT_TRUE(cover.contains(s)) << s.toStdString() << "\n" << cover.toStdString();
    const QString text = allText(pdf);
    // One heading for the resumed run and one for the copy in the other folder; the first run has
    // no page.
    EXPECT_EQ(text.count(QStringLiteral("素材卡：A001")), 2);
    EXPECT_FALSE(text.contains(QStringLiteral("✕"))) << text.toStdString();
}
