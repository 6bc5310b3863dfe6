/*
 * Answers small questions that the project views ask from QML: how rows read, how tall a list is,
 * what a card is called. Arguments arrive as loose variants, are unpacked here, and are then
 * either passed to a helper such as PickerRows, ShareSheet or ProjectView or worked out in place.
 * The object keeps no state between calls, so each view can own one. The registration function at
 * the end has to run before QML that imports Zelk 1.0 is loaded, or the types are unknown to the
 * engine.
 */
#include "ProjectRules.h"

#include "ProjectBook.h"
#include "ProjectDays.h"
#include "ProjectEntries.h"
#include "ProjectPicker.h"
#include "ShareSheet.h"
#include "SyncReply.h"
#include "ui/UiTypes.h"
#include "ui/ViewRules.h"

#include <QUrl>
#include <QtQml>

QVariantList ProjectRules::rows(const QVariant &projects, const QString &query) const
{
    QStringList names;
    for (const QVariant &p : projects.toList())
        names << p.toMap().value(QStringLiteral("name")).toString();
    return PickerRows::rows(names, query);
}

int ProjectRules::move(int highlighted, int n, int delta) const { return PickerRows::move(highlighted, n, delta); }

QString ProjectRules::detail(const QVariant &summary, const QVariant &project) const
{
    return PickerRow::detail(summary, project);
}

int ProjectRules::badgeCount(const QVariant &project) const { return PickerRow::badgeCount(project); }

bool ProjectRules::sameRequest(const QVariant &a, const QVariant &b) const
{
    // Two missing requests do not match either: null against null gives false, so nothing is taken
    // for a repeat of nothing.
    if (a.isNull() || b.isNull() || !a.isValid() || !b.isValid())
        return false;
    const QVariantMap x = a.toMap(), y = b.toMap();
    auto cards = [](const QVariantMap &m) {
        QStringList out;
        for (const QVariant &c : m.value(QStringLiteral("cards")).toList())
            out << c.toUrl().toString();
        return out;
    };
    // A request without a `switching` key reads as false, so it equals one that says false
    // outright.
    return cards(x) == cards(y) && x.value(QStringLiteral("switching")).toBool() == y.value(QStringLiteral("switching")).toBool();
}

// Five rows give 296 and still fit; six would give 352 and are held at 308.
qreal ProjectRules::listHeight(int n) const { return std::min(n * 56.0 + 16, 308.0); }

QString ProjectRules::cardName(const QVariant &url, const QVariant &volumes) const
{
    const QUrl u = url.toUrl();
    // A plain path string is no file URL, so it is taken as it stands.
    QString path = u.isLocalFile() ? u.toLocalFile() : url.toString();
    // "/Volumes/A001/" becomes "/Volumes/A001"; with the slash left on, no volume path would match
    // and the last component would be empty. The size check keeps "/" itself.
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    // A card is known by its label; its mount point's name may be anything ("h1-A001").
    for (const QVariant &v : volumes.toList()) {
        const QVariantMap volume = v.toMap();
        const QString name = volume.value(QStringLiteral("name")).toString();
        if (!name.isEmpty() && volume.value(QStringLiteral("path")).toString() == path)
            return name;
    }
    return path.section(QLatin1Char('/'), -1);
}

QString ProjectRules::expiry(const QString &expiresAt) const { return ShareSheet::expiry(expiresAt); }

QString ProjectRules::trailing(const QString &memberRole, const QString &projectRole) const
{
    return ShareSheet::trailing(memberRole, projectRole);
}

QString ProjectRules::avatar(const QString &name) const
{
    // Split by grapheme, not by QChar, so a letter with a combining accent or an emoji of several
    // code units stays whole.
    const QStringList g = graphemes(name);
    return g.isEmpty() ? QString() : g.first();
}

QString ProjectRules::spokenCode(const QString &code) const
{
    return QStringLiteral("邀请码 ") + graphemes(code).join(QLatin1Char(' '));
}

qreal ProjectRules::memberListHeight(int n) const { return std::min(45.0 * n, 225.0); }

QVariantList ProjectRules::entries(const QVariant &summary) const { return ProjectView::entriesValue(summary.toMap()); }

QVariantMap ProjectRules::days(const QVariantList &entries) const { return ProjectView::daysValue(entries); }

QString ProjectRules::cardReportTitle(const QVariant &record) const
{
    return ProjectView::cardReportTitle(record.toMap());
}

void registerProjectTypes()
{
    qmlRegisterType<ProjectRules>("Zelk", 1, 0, "ProjectRules");
    qmlRegisterType<ProjectEntries>("Zelk", 1, 0, "ProjectEntries");
    qmlRegisterType<JoinPane>("Zelk", 1, 0, "JoinPane");
    qmlRegisterType<ShareSheet>("Zelk", 1, 0, "ShareSheet");
    qmlRegisterUncreatableType<SyncReply>("Zelk", 1, 0, "SyncReply", QStringLiteral("the synchroniser makes its replies"));
    qmlRegisterAnonymousType<SyncOperations>("Zelk", 1);
    registerAppPart<ProjectBook>("Projects");
}
