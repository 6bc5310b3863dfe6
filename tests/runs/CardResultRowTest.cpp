/*
 * Loads the QML card result row and the clip strip into a test window and checks what they show
 * and do. A test either builds a ready-made property map or fills a CardRecord and converts it
 * with recordListValue, hands it to the component as its record property, then reads texts, tips,
 * colours and visibility back by object name. The fixture owns the harness and builds it on the
 * model, so a test can also mount volumes and see which reveal and eject requests arrived. Some
 * tests save a picture once the window has settled.
 */
#include "ModelParts.h"
#include "QmlHarness.h"
#include "ViewRest.h"

#include "HistoryStore.h"
#include "Models.h"
#include "history/RecordValue.h"
#include "account/AuthStore.h"
#include "platform/SettingsStore.h"

#include <QPainter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The record's card, mounted where its source path says.
VolumeInfo mountedCard()
{
    VolumeInfo v;
    // Has to equal the sourcePath of record(), as the eject button is expected to appear when the
    // record's card is among the mounted volumes.
    v.url = QStringLiteral("/media/wrangler/A001");
    v.name = QStringLiteral("A001");
    return v;
}

// A card copied to two drives; 09:41:07 in the harness's UTC+8, 12 min 34 s long.
QVariantMap record(const QVariantMap &changes = {})
{
    const QDateTime start = QDateTime::fromString("2025-12-31T01:41:07Z", Qt::ISODate);
    QVariantMap r{{"id", "r1"},
                  {"cardName", "A001"},
                  {"sourcePath", "/media/wrangler/A001"},
                  {"destinations", QStringList{"/media/RAID/夏日短片/A001", "/media/T7/夏日短片/A001"}},
                  {"start", start},
                  {"end", start.addSecs(754)},
                  {"files", QVariantList{QVariantMap{{"relPath", "CLIP/C001.MXF"}}, QVariantMap{{"relPath", "CLIP/C002.MXF"}},
                                         QVariantMap{{"relPath", "CLIP/C003.MXF"}}}},
                  {"totalBytes", qint64(128) * 1000 * 1000 * 1000},
                  {"strictVerify", false},
                  {"success", true},
                  {"failedFiles", QVariantList{}}};
    // Inserting an existing key replaces its value, so a test names just the fields it cares
    // about. record({{"success", false}}) keeps the two destinations, the three files and the
    // times.
    for (auto it = changes.begin(); it != changes.end(); ++it)
        r.insert(it.key(), it.value());
    return r;
}

// Builds failed-file entries numbered from 1 to count, the second without an "error" key.
// failed(3) therefore has two entries with a checksum message and one that has to fall back to the
// row's text for an unknown error. The name pattern gives three digits for counts up to 9.
QVariantList failed(int count)
{
    QVariantList files;
    for (int i = 1; i <= count; ++i) {
        QVariantMap f{{"relPath", QStringLiteral("CLIP/C00%1.MXF").arg(i)}};
        if (i != 2)
            f.insert("error", QStringLiteral("校验值不一致"));
        files << f;
    }
    return files;
}

// The record() card as the engine records it: three verified files, a manifest per backup.
CardRecord copiedCard()
{
    CardRecord c;
    c.id = QUuid::createUuid();
    c.cardName = QStringLiteral("A001");
    c.projectName = QStringLiteral("夏日短片");
    c.sourcePath = QStringLiteral("/media/wrangler/A001");
    c.destinations = {QStringLiteral("/media/RAID/夏日短片/A001"), QStringLiteral("/media/T7/夏日短片/A001")};
    c.start = QDateTime::fromString("2025-12-31T01:41:07Z", Qt::ISODate);
    c.end = c.start.addSecs(754);
    // Filled in the order of destinations, so the last manifest belongs to the T7 backup. The test
    // of a manifest not written relies on that when it removes the last one.
    for (const QString &d : c.destinations)
        c.mhlFiles << d + QStringLiteral("/A001_2025-12-31_094107.mhl");
    for (int i = 1; i <= 3; ++i) {
        FileRecord f;
        f.relPath = QStringLiteral("CLIP/C00%1.MXF").arg(i);
        f.status = FileStatus::verified;
        f.kind = MediaKind::video;
        f.size = 1000;
        c.files.push_back(f);
    }
    // The sum of the three file sizes above, 3 × 1000; change both together.
    c.totalBytes = 3000;
    c.manifestFormat = ManifestFormat::mhl11;
    return c;
}

class CardResultRowTest : public ::testing::Test, protected ModelParts {
protected:
    void SetUp() override
    {
        // The model has to exist first, because the harness is handed its raw pointer.
        makeModel();
        h = std::make_unique<QmlHarness>(model.get(), thumbnailsFromDir());
    }
    QQuickItem *loadRow(const QVariantMap &rec, const QVariantMap &flags = {})
    {
        QVariantMap properties{{"record", rec}, {"x", 40}, {"y", 40}, {"width", 1020}};
        // Merged last, so flags can add switches such as showEject or timeOnly and can also
        // override the default position and width.
        properties.insert(flags);
        return h->loadComponent(QStringLiteral("runs/CardResultRow.qml"), properties);
    }
    // isVisible() gives the effective visibility, so an item inside a hidden parent counts as not
    // shown too.
    bool shown(const char *name) { return h->item(QString::fromLatin1(name))->isVisible(); }
    // The lookup goes in two steps because the value item has the same name in the different
    // facts; searching inside the named fact picks the right one.
    QString fact(const char *name) { return h->item(h->item(QString::fromLatin1(name)), "rowFactValue")->property("text").toString(); }
    // Collects the visible items of that name below within, depth first and in child order, so the
    // result can be compared with an ordered list. The starting item itself is not tested. Unlike
    // a lookup by name it returns all matches, and an empty list when there are none.
    static QList<QQuickItem *> named(QQuickItem *within, const QString &name)
    {
        QList<QQuickItem *> found;
        for (QQuickItem *child : within->childItems()) {
            if (child->objectName() == name && child->isVisible())
                found << child;
            found << named(child, name);
        }
        return found;
    }
    // A thumbnail as the analysis writes them, in the thumbnails folder.
    void writeThumbnail(const QString &name, QColor color)
    {
        // 320 × 180 is 16:9, the same shape the clip slots are expected to have.
        QImage image(320, 180, QImage::Format_RGB32);
        image.fill(color);
        QPainter p(&image);
        p.fillRect(0, 120, 320, 60, color.darker(160));
        // The painter has to let go of the image before it is saved.
        p.end();
        // A failed ASSERT leaves just this helper, not the calling test, which carries on with the
        // failure recorded.
        ASSERT_TRUE(image.save(dir.filePath(name), "JPG"));
    }

    std::unique_ptr<QmlHarness> h;
};

} // namespace

TEST_F(CardResultRowTest, ASuccessfulRowShowsItsFiguresTimeAndCheckMark)
{
    QQuickItem *row = loadRow(record());
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(h->text("cardNameText"), QStringLiteral("A001"));
    EXPECT_EQ(h->tip("cardNameText"), QStringLiteral("A001"));
    // The expected text comes from the shared formatter, so this checks that the row passes on the
    // byte count, not how sizes are worded.
    EXPECT_EQ(fact("sizeFact"), Fmt::bytes(qint64(128) * 1000 * 1000 * 1000));
    EXPECT_EQ(fact("filesFact"), QStringLiteral("3"));
    EXPECT_EQ(fact("durationFact"), QStringLiteral("00:12:34"));
    EXPECT_EQ(fact("copiesFact"), QStringLiteral("2"));
    // The record starts at 01:41:07 UTC, which is 09:41:07 on the same day at UTC+8. The text
    // leaves out year and seconds; the tip keeps both.
    EXPECT_EQ(h->text("startTimeText"), QStringLiteral("12/31 09:41"));
    EXPECT_EQ(h->tip("startTimeText"), QStringLiteral("2025-12-31 09:41:07"));
    EXPECT_EQ(h->color("verdictBar"), QColor::fromRgbF(0.22, 0.78, 0.49));
    EXPECT_TRUE(shown("verifiedMark"));
    EXPECT_EQ(h->tip("verifiedMark"), QStringLiteral("已校验"));
    EXPECT_FALSE(shown("failedFilesButton"));
    EXPECT_FALSE(shown("strictChip"));
    EXPECT_FALSE(shown("backupActionButton"));

    // Set on the live row, to show that its bindings follow a later change: the date leaves the
    // text while the tip stays complete.
    row->setProperty("timeOnly", true);
    EXPECT_EQ(h->text("startTimeText"), QStringLiteral("09:41"));
    EXPECT_EQ(h->tip("startTimeText"), QStringLiteral("2025-12-31 09:41:07"));
    row->setProperty("record", record({{"strictVerify", true}}));
    EXPECT_TRUE(shown("strictChip"));
    EXPECT_EQ(h->tip("strictChip"), QStringLiteral("严格模式：源卡多读了一遍"));
}

// A verified card whose record is not on disk shows no check mark and says why.
TEST_F(CardResultRowTest, ARecordNotOnDiskShowsAsUnsavedNeverAsVerified)
{
    // The reason's label is what the mark displays and its why becomes the tip, as the
    // expectations below show.
    const QVariantMap unsaved{{"kind", "unsaved"}, {"label", "记录未保存"}, {"where", "拷卡记录"},
                              {"why", "拷卡记录还没写入磁盘：历史记录所在的盘（/home/u/.local/share/ZELK Offload）空间不足；腾出空间后会自动再保存"}};
    QQuickItem *row = loadRow(record({{"success", false}, {"saved", false}, {"reasons", QVariantList{unsaved}}}),
                              {{"showActions", true}, {"timeOnly", true}});
    ASSERT_NE(row, nullptr);
    EXPECT_FALSE(shown("verifiedMark"));
    EXPECT_FALSE(shown("failedFilesButton"));
    EXPECT_TRUE(shown("unsavedMark"));
    EXPECT_EQ(h->text("unsavedMark"), QStringLiteral("记录未保存"));
    EXPECT_EQ(h->tip("unsavedMark"), QStringLiteral("拷卡记录还没写入磁盘：历史记录所在的盘（/home/u/.local/share/ZELK Offload）空间不足；腾出空间后会自动再保存"));
    // This is the green that a good card gets in the successful case; an unsaved record must not
    // have it even though no file failed.
    EXPECT_NE(h->color("verdictBar"), QColor::fromRgbF(0.22, 0.78, 0.49));
    EXPECT_TRUE(settle(h->window(), 300));
    h->saveScreen(QStringLiteral("card-row-unsaved"));

    // Saved at last: the row is a verified one.
    row->setProperty("record", record());
    EXPECT_TRUE(shown("verifiedMark"));
    EXPECT_FALSE(shown("unsavedMark"));
}

TEST_F(CardResultRowTest, AFailedRowOpensAndClosesItsListOfFailedFiles)
{
    // Three failed files, one without an error, as the history hands the record to the row.
    CardRecord card = copiedCard();
    for (int i = 0; i < 3; ++i) {
        card.files[size_t(i)].status = FileStatus::failed;
        // For the second entry the missing key gives an invalid variant, which turns into an empty
        // string.
        card.files[size_t(i)].error = failed(3)[i].toMap().value("error").toString();
        // An empty message is turned back into no message at all, so that the record holds an
        // unset error, the case behind the row's unknown-error text.
        if (card.files[size_t(i)].error->isEmpty())
            card.files[size_t(i)].error.reset();
    }
    const int failedCount = 3, unknownErrors = 1;
    QQuickItem *row = loadRow(recordListValue(card));
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(h->color("verdictBar"), QColor::fromRgbF(1, 0.36, 0.31));
    EXPECT_FALSE(shown("verifiedMark"));
    const QString count = QString::number(failedCount);
    EXPECT_EQ(h->text("failedFilesButton"), count + QStringLiteral(" 个失败 ▾"));
    // While the list is closed its entries are absent or hidden; named() treats both alike.
    EXPECT_TRUE(named(row, "failedFileEntry").isEmpty());

    h->click("failedFilesButton");
    EXPECT_EQ(h->text("failedFilesButton"), count + QStringLiteral(" 个失败 ▴"));
    const QList<QQuickItem *> entries = named(row, "failedFileEntry");
    ASSERT_EQ(entries.size(), failedCount);
    QStringList paths, errors;
    for (QQuickItem *entry : entries) {
        paths << h->item(entry, "failedFilePath")->property("text").toString();
        errors << h->item(entry, "failedFileError")->property("text").toString();
    }
    // The list has to keep the order of the files in the record.
    for (int i = 0; i < failedCount; ++i)
        EXPECT_EQ(paths[i], card.files[size_t(i)].relPath);
    // Of three failures one has no message, which leaves 3 − 1 = 2 with the checksum text.
    EXPECT_EQ(errors.count(QStringLiteral("未知错误")), unknownErrors);
    EXPECT_EQ(errors.count(QStringLiteral("校验值不一致")), failedCount - unknownErrors);
    // Grown to hold the list.
    EXPECT_TRUE(QTest::qWaitFor([&] { return row->height() > 120; })) << "height " << row->height();

    h->click("failedFilesButton");
    EXPECT_EQ(h->text("failedFilesButton"), count + QStringLiteral(" 个失败 ▾"));
    EXPECT_TRUE(named(row, "failedFileEntry").isEmpty());
}

// A card that failed for anything but its files opens to what went wrong and what to do, never
// to "0 个失败" and nothing: a backup not read back from its drive (as this version and an
// earlier one record it), a manifest not written with the writer's cause, a record not saved.
// An ASC MHL card that got no manifest for its failed file opens to that file alone: the missing
// manifests are its doing, as the card's note says. A card whose record alone was not saved says
// only that.
TEST_F(CardResultRowTest, AFailedRowOpensToItsReasons)
{
    const QString t7 = QStringLiteral("/media/T7/夏日短片/A001");
    // Used both to fill the record and as the expected text, so the test holds whatever the
    // wording is and checks that it reaches the row unchanged.
    const QString unreadWhy = notReadBackText(QStringLiteral("/dev/sdb1"));
    CardRecord unread = copiedCard();
    // Compared, not verified: the files of this card stop one state short, whereas the earlier
    // style of record below keeps them verified and carries just the notReadBack text.
    for (FileRecord &f : unread.files)
        f.status = FileStatus::compared;
    unread.unreadDestinations = QStringList{t7};
    // Place and cause are joined by a full-width colon. The row has to show them apart again, as
    // the expected pair {t7, unreadWhy} demands.
    unread.notReadBack = QStringList{t7 + QStringLiteral("：") + unreadWhy};
    CardRecord earlier = copiedCard();
    earlier.notReadBack = unread.notReadBack;
    CardRecord noManifest = copiedCard();
    noManifest.mhlFiles.removeLast();
    noManifest.manifestErrors = QStringList{t7 + QStringLiteral("：设备上没有空间")};
    CardRecord ascFailed = copiedCard();
    ascFailed.manifestFormat = ManifestFormat::ascMHL;
    // No manifest at all plus one failed file: the button must count the file, and no reason about
    // manifests may appear.
    ascFailed.mhlFiles.clear();
    ascFailed.files[1].status = FileStatus::failed;
    ascFailed.files[1].error = QStringLiteral("回读校验不一致");
    const std::pair<QString, QString> unsavedReason{QStringLiteral("拷卡记录"), QStringLiteral("拷卡记录还没写入磁盘")};

    struct Case {
        const char *name;
        // A reference, so the named records above must outlive the table. The last case binds a
        // temporary, which lives as long as the array because the aggregate is initialised with
        // braces.
        const CardRecord &card;
        bool saved;
        const char *button;   // empty: no button
        int failedEntries;
        std::vector<std::pair<QString, QString>> reasons;
    };
    const Case cases[] = {
        {"a backup not read back", unread, true, "未回读", 0, {{t7, unreadWhy}}},
        {"an earlier version's backup not read back", earlier, true, "未回读", 0, {{t7, unreadWhy}}},
        {"a manifest not written", noManifest, true, "清单未写入", 0, {{t7, QStringLiteral("设备上没有空间")}}},
        {"an ASC MHL card with a failed file", ascFailed, true, "1 个失败", 1, {}},
        {"not read back, nor saved", unread, false, "未回读", 0, {{t7, unreadWhy}, unsavedReason}},
        {"verified but not saved", copiedCard(), false, "", 0, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QQuickItem *row = loadRow(recordListValue(c.card, c.saved));
        ASSERT_NE(row, nullptr);
        EXPECT_FALSE(shown("verifiedMark"));
        EXPECT_NE(h->color("verdictBar"), QColor::fromRgbF(0.22, 0.78, 0.49));
        EXPECT_EQ(shown("unsavedMark"), !c.saved);
        const QString button = QString::fromUtf8(c.button);
        // Fatal on purpose: the steps below click the button, which makes sense just when it is
        // there.
        ASSERT_EQ(shown("failedFilesButton"), !button.isEmpty());
        // A record that merely was not saved has nothing to open; its mark already says so, and
        // the reasons are not looked at.
        if (button.isEmpty())
            continue;
        EXPECT_EQ(h->text("failedFilesButton"), button + QStringLiteral(" ▾"));
        EXPECT_TRUE(named(row, "reasonEntry").isEmpty());
        h->click("failedFilesButton");
        EXPECT_EQ(named(row, "failedFileEntry").size(), c.failedEntries);
        std::vector<std::pair<QString, QString>> reasons;
        for (QQuickItem *entry : named(row, "reasonEntry"))
            reasons.emplace_back(h->item(entry, "reasonWhere")->property("text").toString(),
                                 h->item(entry, "reasonWhy")->property("text").toString());
        // Compares order as well: for the card neither read back nor saved, the drive comes first
        // and the unsaved record second.
        EXPECT_EQ(reasons, c.reasons);
        EXPECT_TRUE(settle(h->window(), 300));
        // The pointer difference is the index of the case, which gives each picture its own name.
        h->saveScreen(QStringLiteral("card-row-reasons-%1").arg(&c - cases));
    }
}

TEST_F(CardResultRowTest, RevealShowsEveryBackupAndEjectOnlyAMountedGoodCard)
{
    // Mounted before the row is loaded, so that the eject button can be there from the start.
    mount({mountedCard()});
    ASSERT_NE(loadRow(record(), {{"showEject", true}}), nullptr);
    EXPECT_EQ(h->tip("revealBackupsButton"), QStringLiteral("在文件管理器中显示备份"));
    h->click("revealBackupsButton");
    // One request carrying both folders, not one request per backup.
    ASSERT_EQ(fileManager->revealed.size(), 1);
    EXPECT_EQ(fileManager->revealed[0], (QList<QUrl>{QUrl::fromLocalFile("/media/RAID/夏日短片/A001"),
                                                    QUrl::fromLocalFile("/media/T7/夏日短片/A001")}));

    ASSERT_TRUE(shown("ejectCardButton"));
    EXPECT_EQ(h->text("ejectCardButton"), QStringLiteral("弹出素材卡"));
    h->click("ejectCardButton");
    EXPECT_EQ(ejector->asked, QStringList{"/media/wrangler/A001"});

    struct Case {
        const char *name;
        bool showEject, success, mounted;
    };
    // The button needs three things: being asked for, a successful card and a mounted one. Each
    // case takes away one of them. The unmounted case has to stay last, because its row remains
    // loaded and lacks nothing but the volume mounted after the loop.
    for (const Case &c : {Case{"not asked for", false, true, true}, Case{"failed card", true, false, true},
                          Case{"card not mounted", true, true, false}}) {
        SCOPED_TRACE(c.name);
        mount(c.mounted ? std::vector{mountedCard()} : std::vector<VolumeInfo>{});
        ASSERT_NE(loadRow(record({{"success", c.success}}), {{"showEject", c.showEject}}), nullptr);
        EXPECT_FALSE(shown("ejectCardButton"));
    }
    // The card comes back: the row asks again as the volume list changes.
    mount({mountedCard()});
    EXPECT_SOON(shown("ejectCardButton"));
}

TEST_F(CardResultRowTest, ActionsAndTheProxyLineShowWhenAskedFor)
{
    const QVariantList proxies{QVariantMap{{"sourcePath", "/media/RAID/夏日短片/A001/CLIP/C001.MXF"}, {"status", "generated"}},
                               QVariantMap{{"sourcePath", "/media/RAID/夏日短片/A001/CLIP/C002.MXF"}, {"status", "failed"}}};
    ASSERT_NE(loadRow(record({{"proxies", proxies}}), {{"showActions", true}, {"timeOnly", true}}), nullptr);
    EXPECT_TRUE(shown("backupActionButton"));
    ASSERT_TRUE(shown("proxySummaryButton"));
    // One of the two proxies was generated and one failed, hence 1/2 and one failure.
    EXPECT_EQ(h->text("proxySummaryButton"), QStringLiteral("代理 1/2，1 个失败"));
    // Without proxies the line takes no room.
    QQuickItem *row = loadRow(record(), {{"showActions", true}});
    ASSERT_NE(row, nullptr);
    EXPECT_FALSE(shown("proxySummaryButton"));
    // Kept as a number because the next loadRow() puts another row in place. The comparison also
    // shows that the action buttons add no height.
    const qreal bare = row->implicitHeight();
    ASSERT_NE(loadRow(record(), {}), nullptr);
    EXPECT_EQ(h->item("cardResultRow")->implicitHeight(), bare);
}

TEST_F(CardResultRowTest, TheClipStripSkipsThumbnailsThatCannotBeRead)
{
    QVariantList files;
    for (int i = 1; i <= 10; ++i) {
        // Padded to three digits: 1 gives a001c001.jpg and 10 gives a001c010.jpg.
        const QString name = QStringLiteral("a001c%1.jpg").arg(i, 3, 10, QLatin1Char('0'));
        files << QVariantMap{{"relPath", QStringLiteral("CLIP/C%1.MXF").arg(i)}, {"clip", QVariantMap{{"thumbnail", name}}}};
        // The second clip names a thumbnail that is never written, so loading it has to fail.
        if (i != 2)
            writeThumbnail(name, QColor::fromHsv(i * 36 % 360, 140, 200));
    }
    files.insert(3, QVariantMap{{"relPath", "AUDIO/A001.WAV"}});   // no clip: not a candidate
    QQuickItem *strip = h->loadComponent(QStringLiteral("runs/ClipStrip.qml"),
                                         {{"record", record({{"files", files}})}, {"x", 40}, {"y", 40}, {"width", 1020}});
    ASSERT_NE(strip, nullptr);
    // Waits until the unreadable image has been dropped, which becomes known only after a load was
    // tried.
    ASSERT_SOON(strip->isVisible() && strip->property("shown").toStringList().size() == 5);
    // The first six clips are the candidates: 1 to 6 without the unreadable 2 leaves five. Clip 7
    // does not move up, and the audio file inserted after clip 3 uses up no place.
    EXPECT_EQ(strip->property("shown").toStringList(),
              (QStringList{"a001c001.jpg", "a001c003.jpg", "a001c004.jpg", "a001c005.jpg", "a001c006.jpg"}));
    const QList<QQuickItem *> slots = named(strip, "clipSlot");
    // Six slots stay although five have an image, so the widths do not change when a thumbnail is
    // missing; the last slot is the empty one.
    ASSERT_EQ(slots.size(), 6);
    for (QQuickItem *slot : slots) {
        EXPECT_NEAR(slot->width(), slots[0]->width(), 0.01);
        EXPECT_NEAR(slot->height(), slot->width() * 9 / 16, 0.01);
    }
    EXPECT_EQ(named(slots[4], "clipSlotImage").size(), 1);
    EXPECT_TRUE(named(slots[5], "clipSlotImage").isEmpty());
    // Status 1 is Image.Ready in QML, so the picture has really been decoded and not just
    // assigned.
    EXPECT_SOON(named(slots[4], "clipSlotImage")[0]->property("status").toInt() == 1);

    // No image at all: no strip.
    strip->setProperty("record", record());
    // The files of the plain record() have no clip entry, so the strip has no candidates and must
    // give up its height too.
    EXPECT_SOON(!strip->isVisible());
    EXPECT_EQ(strip->implicitHeight(), 0);
}

// Puts the different kinds of row together in one column for a single picture, with the failed row
// opened.
TEST_F(CardResultRowTest, RowsOfEveryKindOnOnePage)
{
    QVariantList files;
    for (int i = 1; i <= 3; ++i) {
        const QString name = QStringLiteral("b001c%1.jpg").arg(i, 3, 10, QLatin1Char('0'));
        files << QVariantMap{{"relPath", QStringLiteral("CLIP/C%1.MXF").arg(i)}, {"clip", QVariantMap{{"thumbnail", name}}}};
        writeThumbnail(name, QColor::fromHsv(20 + i * 70, 120, 190));
    }
    mount({mountedCard()});
    ASSERT_NE(h->loadPage(R"(
        import QtQuick
        import "runs"
        Column {
            x: 40; y: 30; width: 1020; spacing: 10
            property var good; property var bad; property var strict; property var proxied
            CardResultRow { width: parent.width; record: parent.good; showEject: true }
            ClipStrip { width: parent.width; record: parent.good }
            CardResultRow { objectName: "failedRow"; width: parent.width; record: parent.bad }
            CardResultRow { width: parent.width; record: parent.strict; timeOnly: true }
            CardResultRow { width: parent.width; record: parent.proxied; showActions: true; timeOnly: true }
        })"),
              nullptr);
    // The Column has no object name, so it is reached through its named child. Its var properties
    // feed the rows, which are bound to parent.good, parent.bad and so on.
    QQuickItem *page = h->item("failedRow")->parentItem();
    page->setProperty("good", record({{"files", files}}));
    page->setProperty("bad", record({{"cardName", "B002_CAMERA_ROLL_LONG_NAME"}, {"success", false}, {"failedFiles", failed(3)}}));
    page->setProperty("strict", record({{"cardName", "C003"}, {"strictVerify", true}}));
    page->setProperty("proxied",
                      record({{"cardName", "D004"},
                              {"proxies", QVariantList{QVariantMap{{"status", "generated"}}, QVariantMap{{"status", "alreadyExists"}}}}}));
    // Searched inside the failed row, since the other rows are the same component and may hold a
    // button of that name.
    h->click(h->item(h->item("failedRow"), "failedFilesButton"));
    // The thumbnails load on their own time; the picture has to wait for all three.
    EXPECT_SOON(named(page, "clipSlotImage").size() == 3);
    EXPECT_TRUE(settle(h->window(), 300));
    h->saveScreen(QStringLiteral("card-rows"));
}
