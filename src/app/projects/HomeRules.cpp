/*
 * Works out the thumbnails, dates, captions and delays of the home page from plain variant maps.
 * The one state kept between calls is an ICU date format, which tileDate() and prepareTileDates()
 * share under a lock. Preparing it ahead on another thread helps as long as the next date is asked
 * for in the same locale. Where ICU fails, the date comes from Qt's short format.
 */
#include "HomeRules.h"

#include <QTimeZone>

#include <unicode/udat.h>
#include <unicode/udatpg.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <memory>
#include <mutex>

namespace {

QStringList thumbnailsOf(const QVariantMap &record)
{
    QStringList names;
    for (const QVariant &file : record.value(QStringLiteral("files")).toList()) {
        const QString name = file.toMap().value(QStringLiteral("clip")).toMap().value(QStringLiteral("thumbnail")).toString();
        if (!name.isEmpty())
            names << name;
    }
    return names;
}

struct CloseGenerator { void operator()(UDateTimePatternGenerator *g) const { udatpg_close(g); } };
struct CloseFormat { void operator()(UDateFormat *f) const { udat_close(f); } };

// Both types are 16-bit UTF-16 units, so no conversion is needed. The pointer belongs to the
// string and is good only while that string lives unchanged.
const UChar *uchars(const QString &s) { return reinterpret_cast<const UChar *>(s.utf16()); }

// The tile's date format of the last locale asked for, shared by every thread under
// tileDateLock: a pattern generator and a format take milliseconds to make (ICU reads its data
// then), so one is made ahead off the main thread, and the home page asks for one per tile.
// Null where ICU can't.
std::mutex tileDateLock;

// The caller holds tileDateLock, and keeps it while using the returned pointer: a call for another
// locale replaces the one kept format and closes it.
UDateFormat *tileDateFormat(const QByteArray &localeName)
{
    struct Made {
        QByteArray localeName;
        std::unique_ptr<UDateFormat, CloseFormat> format;
    };
    static Made made;
    if (made.format && made.localeName == localeName)
        return made.format.get();
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UDateTimePatternGenerator, CloseGenerator> generator(udatpg_open(localeName.constData(), &status));
    if (U_FAILURE(status))
        return nullptr;
    // A skeleton names fields, not their order; j asks for the hour cycle the locale prefers.
    const QString skeleton = QStringLiteral("MMMdjmm");
    UChar pattern[128];
    const int32_t length = udatpg_getBestPattern(generator.get(), uchars(skeleton), int32_t(skeleton.size()),
                                                 pattern, 128, &status);
    if (U_FAILURE(status))
        return nullptr;
    // Qt knows the user's time zone (TZ included); ICU is handed the local wall time as UTC.
    const QString utc = QStringLiteral("UTC");
    std::unique_ptr<UDateFormat, CloseFormat> format(
        udat_open(UDAT_PATTERN, UDAT_PATTERN, localeName.constData(), uchars(utc), int32_t(utc.size()), pattern, length, &status));
    if (U_FAILURE(status))
        return nullptr;
    // Set only after each step has succeeded, so a failure leaves the earlier format in place and
    // the next call tries again.
    made = {localeName, std::move(format)};
    return made.format.get();
}

} // namespace

QStringList HomeRules::frames(const QVariantList &cards)
{
    std::vector<QStringList> lists;
    for (const QVariant &card : cards)
        lists.push_back(thumbnailsOf(card.toMap()));
    return framesOf(lists);
}

QStringList HomeRules::framesOf(const std::vector<QStringList> &lists)
{
    QStringList taken;
    // One name per list and pass: lists (a1, a2) and (b1) give a1 and b1 in pass 0, then a2 in
    // pass 1.
    for (qsizetype pass = 0; taken.size() < 3; ++pass) {
        bool any = false;
        for (const QStringList &list : lists) {
            if (pass < list.size() && taken.size() < 3) {
                taken << list.at(pass);
                any = true;
            }
        }
        // A pass that took nothing means the lists are used up; without this the loop would not
        // end on fewer than three names.
        if (!any)
            break;
    }
    return taken;
}

QString HomeRules::tileDate(const QDateTime &date, const QLocale &locale)
{
    if (!date.isValid())
        return {};
    const QDateTime local = date.toLocalTime();
    // Carries the local clock reading over as UTC: 14:30 at UTC+8 becomes 14:30 UTC, which the UTC
    // format prints as 14:30.
    const QDateTime wall(local.date(), local.time(), QTimeZone::utc());
    UChar out[128];
    UErrorCode status = U_ZERO_ERROR;
    int32_t written = 0;
    {
        const std::lock_guard lock(tileDateLock);
        UDateFormat *format = tileDateFormat(locale.name().toUtf8());
        if (!format)
            return locale.toString(local, QLocale::ShortFormat);
        written = udat_format(format, UDate(wall.toMSecsSinceEpoch()), out, 128, nullptr, &status);
    }
    if (U_FAILURE(status))
        return locale.toString(local, QLocale::ShortFormat);
    // The length is passed because a text filling the buffer exactly has no closing zero and still
    // counts as a success.
    return QString::fromUtf16(reinterpret_cast<const char16_t *>(out), written);
}

void HomeRules::prepareTileDates(const QLocale &locale)
{
    const std::lock_guard lock(tileDateLock);
    tileDateFormat(locale.name().toUtf8());
}

QString HomeRules::insertedCaption(int cards)
{
    return cards < 2 ? QStringLiteral("检测到素材卡") : QStringLiteral("检测到 %1 张素材卡").arg(cards);
}

int HomeRules::cardCount(const QVariantMap &project)
{
    const QVariant counted = project.value(QStringLiteral("cardCount"));
    // A given count of 0 is used as it is; only a missing one falls back to the length of the
    // list.
    const qsizetype local = counted.isValid() ? counted.toLongLong() : project.value(QStringLiteral("cards")).toList().size();
    const QVariant countedCloud = project.value(QStringLiteral("cloudCount"));
    return int(local + (countedCloud.isValid() ? countedCloud.toLongLong() : project.value(QStringLiteral("cloud")).toList().size()));
}

QString HomeRules::productionsCaption(const QVariantList &projects)
{
    if (projects.isEmpty())
        return QStringLiteral("还没有项目");
    int cards = 0;
    for (const QVariant &p : projects)
        cards += cardCount(p.toMap());
    return QStringLiteral("%1 个项目 · %2 张卡").arg(projects.size()).arg(cards);
}

double HomeRules::tileDelay(int index)
{
    // Index -1 gives 0.1, 3 gives 0.28, and 8 or more gives 0.58.
    return 0.1 + 0.06 * std::min(std::max(index, 0), 8);
}
