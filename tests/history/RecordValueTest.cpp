#include "CommaLocale.h"
#include "TimeZoneScope.h"
#include "history/HistoryModel.h"
#include "history/RecordValue.h"

#include <gtest/gtest.h>

namespace {

// A record of files made from a pattern: c a clip with a thumbnail, p a plain file, x a file
// that failed. Paths are F00, F01, … in pattern order.
CardRecord recordOf(const std::string &pattern)
{
    CardRecord r;
    r.id = QUuid::createUuid();
    for (size_t i = 0; i < pattern.size(); ++i) {
        FileRecord f;
        f.relPath = QString("F%1").arg(i, 2, 10, QChar('0'));
        f.status = pattern[i] == 'x' ? FileStatus::failed : FileStatus::verified;
        if (pattern[i] == 'x')
            f.error = QStringLiteral("读取失败");
        if (pattern[i] == 'c') {
            ClipInfo clip;
            clip.thumbnail = f.relPath + ".jpg";
            f.clip = clip;
        }
        r.files.push_back(f);
    }
    return r;
}

QStringList paths(const QVariantList &files)
{
    QStringList out;
    for (const QVariant &f : files)
        out << f.toMap().value("relPath").toString();
    return out;
}

QStringList numbered(std::initializer_list<int> indexes)
{
    QStringList out;
    for (int i : indexes)
        out << QString("F%1").arg(i, 2, 10, QChar('0'));
    return out;
}

} // namespace

// Lists show of a record the clip strip's six thumbnails and a few other files, whatever the
// card holds; every failed file and the count of all stay.
TEST(RecordValue, ListsShowTheClipStripAndAFewOtherFilesOfAnyCard)
{
    struct Row {
        std::string pattern;
        QStringList listed;
        QStringList failed;
    } rows[] = {
        {"pppppppppppppppppppp", numbered({0, 1, 2, 3, 4, 5}), {}},
        {"pppcccccccc", numbered({0, 1, 2, 3, 4, 5, 6, 7, 8}), {}},
        {"cpcppppppppcccccc", numbered({0, 1, 2, 3, 4, 5, 6, 7, 11, 12, 13, 14}), {}},
        {"xxxxxxxxxxc", numbered({0, 1, 2, 3, 4, 5, 10}), numbered({0, 1, 2, 3, 4, 5, 6, 7, 8, 9})},
        {"", {}, {}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.pattern);
        const CardRecord r = recordOf(row.pattern);
        const QVariantMap listed = recordListValue(r);
        EXPECT_EQ(paths(listed.value("files").toList()), row.listed);
        EXPECT_EQ(paths(listed.value("failedFiles").toList()), row.failed);
        EXPECT_EQ(listed.value("fileCount").toLongLong(), qint64(row.pattern.size()));
        // The whole value still has every file.
        EXPECT_EQ(recordValue(r).value("files").toList().size(), qsizetype(row.pattern.size()));
        // A history row's facts follow the same files, so a change to any shown one shows.
        QStringList facts;
        for (const HistoryRowFacts::ShownFile &f : HistoryRowFacts::of(r).files)
            facts << f.relPath;
        EXPECT_EQ(facts, row.listed);
    }
}

TEST(RecordValue, ShortDateIsMonthAndDayInTheCurrentTimeZone)
{
    struct Case {
        const char *zone;
        const char *end;
        const char *date;
    };
    const Case cases[] = {
        {"Asia/Shanghai", "2026-11-11T16:30:00Z", "11月12日"},   // already the 12th in Shanghai
        {"UTC", "2026-11-12T09:00:00Z", "11月12日"},
        {"America/New_York", "2027-03-06T03:00:00Z", "3月5日"},   // still the 5th in New York
        {"UTC", "2027-03-05T23:59:59Z", "3月5日"},
    };
    for (bool comma : {false, true}) {
        if (comma) {
            const QString why = useCommaDecimalLocale();
            if (!why.isEmpty())
                GTEST_SKIP() << why.toStdString();
        }
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.zone) + " " + c.end + (comma ? " (decimal comma)" : ""));
            TimeZoneScope zone(c.zone);
            CardRecord r;
            r.end = QDateTime::fromString(QString::fromLatin1(c.end), Qt::ISODate);
            EXPECT_EQ(shortDate(r), QString::fromUtf8(c.date));
        }
    }
    restoreDefaultLocale();
}
