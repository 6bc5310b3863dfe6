// The project list: built from the history, the account's summaries, the members' summaries
// and the book, kept until one of them changes.
#include "ProjectBook.h"

#include "history/HistoryRecords.h"
#include "history/HistoryRowFacts.h"
#include "history/RecordValue.h"
#include "platform/MainThread.h"
#include "projects/BookSync.h"
#include "projects/HomeRules.h"

#include <QDir>
#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>
#include <QHash>
#include <QJsonObject>
#include <QSet>
#include <QVariantMap>

#include <algorithm>
#include <limits>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

// A list of strings, not of variants: the views take it as it is, without a JavaScript string
// made for each card of a long project every time the list is read.
QStringList idsOf(const std::vector<const CardRecord *> &records)
{
    QStringList out;
    out.reserve(qsizetype(records.size()));
    for (const CardRecord *r : records) {
        QString id = r->id.toString(QUuid::WithoutBraces);
        // QUuid writes its hex digits in lower case; they are raised in place, so "3f" becomes
        // "3F" while digits and hyphens stay.
        for (QChar &c : id)
            if (c >= u'a' && c <= u'f')
                c = QChar(c.unicode() - (u'a' - u'A'));
        out.append(std::move(id));
    }
    return out;
}

// What the history's row of a card holds of it since the last change: the list is built from
// these, not from every file of every card again. Null where the row is not that record's.
const HistoryRowFacts *rowFacts(const CardRecord &r, const HistoryRecords &rows)
{
    const HistoryRowFacts *f = rows.rowFacts(r.id);
    // A row whose start or file count differs from the record describes another state of the card.
    // Callers take null as the sign to read the record's own files instead.
    if (!f || f->start != r.start || f->fileCount != qsizetype(r.files.size()))
        return nullptr;
    return f;
}

bool cardSucceeded(const CardRecord &r, const HistoryRecords &rows)
{
    const HistoryRowFacts *f = rowFacts(r, rows);
    // With a matching row, the list of failed files comes from the facts and just the two
    // card-wide checks are asked of the record; without one, the record's full success() decides.
    return f ? r.mhlComplete() && r.readBackFromDrives() && f->failed.empty() : r.success();
}

// The names a project tile may show: at most three per card are ever taken.
QStringList tileFrames(const std::vector<const CardRecord *> &records, const HistoryRecords &rows)
{
    // One list per card visited, empty ones included. For cards with 0, 2, 3 and 1 names, four
    // lists are made and the loop stops before a fifth card.
    std::vector<QStringList> lists;
    int withFrames = 0;
    for (const CardRecord *r : records) {
        // The first name of each card is taken before the second of any: once three cards
        // have one, the cards after them give none.
        if (withFrames == 3)
            break;
        QStringList names;
        if (const HistoryRowFacts *f = rowFacts(*r, rows)) {
            // A row lists the files up to its sixth thumbnail: the first three are among them.
            for (const HistoryRowFacts::ShownFile &file : f->files) {
                if (names.size() == 3)
                    break;
                if (file.thumbnail)
                    names << *file.thumbnail;
            }
        } else {
            for (const FileRecord &file : r->files) {
                if (names.size() == 3)
                    break;
                if (file.clip && file.clip->thumbnail)
                    names << *file.clip->thumbnail;
            }
        }
        withFrames += names.isEmpty() ? 0 : 1;
        lists.push_back(std::move(names));
    }
    return HomeRules::framesOf(lists);
}

// Cards, not files; a card not on disk counts as not done.
qint64 failedCards(const std::vector<const CardRecord *> &records, const std::function<bool(const QUuid &)> &saved,
                   const HistoryRecords &rows)
{
    return std::count_if(records.begin(), records.end(), [&](const CardRecord *r) {
        // The two conditions are joined, so a card that both failed and is not saved adds one, not
        // two.
        return !cardSucceeded(*r, rows) || !saved(r->id);
    });
}

qint64 failedCloudCards(const std::vector<const CloudOffload *> &summaries)
{
    return std::count_if(summaries.begin(), summaries.end(), [](const CloudOffload *s) { return !s->success; });
}

qint64 bytesOf(const std::vector<const CardRecord *> &cards, const std::vector<const CloudOffload *> &cloud)
{
    qint64 sum = 0;
    for (const CardRecord *c : cards)
        sum += c->totalBytes;
    for (const CloudOffload *s : cloud)
        sum += s->totalBytes;
    return sum;
}

qint64 filesOf(const std::vector<const CardRecord *> &cards, const std::vector<const CloudOffload *> &cloud)
{
    qint64 sum = 0;
    for (const CardRecord *c : cards)
        sum += qint64(c->files.size());
    for (const CloudOffload *s : cloud)
        sum += s->fileCount;
    return sum;
}

QVariantList cloudValues(const std::vector<CloudOffload> &summaries)
{
    QVariantList out;
    for (const CloudOffload &s : summaries)
        out.append(cloudRowValue(s));
    return out;
}

} // namespace

// Picks the runs that count towards the totals. Cards, cloud summaries and extra spellings go into
// one vector in that order, and countedRuns answers with indexes into it. The result borrows: its
// cloud pointers aim into this summary's own `cloud`, so it must not outlive the summary or a
// change to that vector.
ProjectSummary::Counted ProjectSummary::counted() const
{
    std::vector<CopyIdentity> runs;
    runs.reserve(cards.size() + cloud.size());
    std::vector<CopyIdentity> spellings;   // a card's further drive spellings
    for (size_t i = 0; i < cards.size(); ++i) {
        const CardRecord &r = *cards[i];
        QStringList folders;
        for (const QString &d : r.runDestinations())
            folders << QDir::cleanPath(d);
        // Both side vectors run parallel to `cards` but may be shorter or empty. A missing entry
        // means no known drive folders, or a verdict asked of the record itself.
        const std::vector<QStringList> drives = i < cardDriveFolders.size() ? cardDriveFolders[i] : std::vector<QStringList>();
        const bool failed = i < cardFailed.size() ? cardFailed[i] : !r.success();
        runs.push_back({r.cardName, r.projectName, r.fingerprint, folders, r.start.toMSecsSinceEpoch(),
                        drives.empty() ? QStringList() : drives.front(), failed, true});
        // Each further spelling joins the card through its folders' paths; it never counts itself.
        for (size_t k = 1; k < drives.size(); ++k)
            spellings.push_back({r.cardName, r.projectName, r.fingerprint, folders, std::numeric_limits<qint64>::min(), drives[k],
                                 failed, true});
    }
    // The index arithmetic below needs exactly one identity per cloud summary, in the same order.
    std::vector<CopyIdentity> others = CloudOffload::identities(cloud);
    runs.insert(runs.end(), std::make_move_iterator(others.begin()), std::make_move_iterator(others.end()));
    runs.insert(runs.end(), std::make_move_iterator(spellings.begin()), std::make_move_iterator(spellings.end()));
    Counted out;
    // With 3 cards and 2 cloud summaries, indexes 0 to 2 are cards, 3 and 4 are cloud[0] and
    // cloud[1], and from 5 on they are further spellings, which are dropped.
    for (size_t i : countedRuns(runs)) {
        if (i < cards.size())
            out.cards.push_back(cards[i]);
        else if (i < cards.size() + cloud.size())
            out.cloud.push_back(&cloud[i - cards.size()]);
    }
    return out;
}

QVariantMap cloudRowValue(const CloudOffload &s)
{
    QVariantMap value = toJson(s).toVariantMap();
    QStringList kinds;
    // A summary without reasons gives an empty list of kinds; its label is then made from the
    // failed count alone.
    for (const CloudOffload::Reason &r : s.reasons.value_or(QList<CloudOffload::Reason>()))
        kinds << r.kind;
    if (!s.success)
        value.insert(u"reasonsLabel"_s, reasonsLabel(s.failedCount, kinds));
    // Independent of success: a summary marked as not read back gets these texts whether or not it
    // also has a reasons label.
    if (s.notReadBack) {
        value.insert(u"notReadBackSentence"_s, Verdicts::sentence(Verdicts::Reason::notReadBack));
        value.insert(u"notReadBackLabel"_s, Verdicts::label(Verdicts::Reason::notReadBack));
    }
    return value;
}

qint64 ProjectSummary::totalBytes() const
{
    const Counted c = counted();
    return bytesOf(c.cards, c.cloud);
}

qint64 ProjectSummary::fileCount() const
{
    const Counted c = counted();
    return filesOf(c.cards, c.cloud);
}

// Works without the history's row facts: each counted card's own success() decides, and whether
// its record is saved plays no part, unlike in failedCards.
qint64 ProjectSummary::failedCount() const
{
    const Counted counted = this->counted();
    qint64 sum = 0;
    for (const CardRecord *c : counted.cards)
        sum += c->success() ? 0 : 1;
    return sum + failedCloudCards(counted.cloud);
}

QDateTime ProjectSummary::lastStart() const
{
    if (cards.empty() && cloud.empty())
        return touched;
    QDateTime latest;  // invalid: the distant past
    // The last card is the latest because summaries() adds cards in ascending start order. The
    // cloud list is joined from several sorted sources, so it has to be scanned in full.
    if (!cards.empty())
        latest = cards.back()->start;
    for (const CloudOffload &s : cloud) {
        const QDateTime t = QDateTime::fromMSecsSinceEpoch(s.startedAt, Qt::UTC);
        if (!latest.isValid() || t > latest)
            latest = t;
    }
    return latest;
}

void ProjectBook::setCloudRecords(std::vector<CloudOffload> records)
{
    m_cloudRecords = std::move(records);
    Q_EMIT cloudRecordsChanged();
}

// Keyed by the book project's id; summaries() reads just the entries whose id is in the book.
void ProjectBook::setMemberOffloads(std::map<QUuid, std::vector<CloudOffload>> offloads)
{
    m_memberOffloads = std::move(offloads);
    projectsEdited();
}

void ProjectBook::setBookProjects(std::vector<BookProject> projects)
{
    // Pointers handed out by bookProject() aim into the old vector and are dangling after this.
    m_bookProjects = std::move(projects);
    projectsEdited();
}

// Finds the drive folders of cards with a fingerprint on a worker thread. projectsEdited() calls
// this on every change, so m_drivesAsked keeps a card whose answer is still under way from being
// asked for again.
void ProjectBook::lookUpDriveFolders()
{
    std::vector<std::pair<QUuid, QStringList>> wanted;
    for (const CardRecord &r : history())
        if (r.fingerprint && !m_driveFolders.contains(r.id) && !m_drivesAsked.contains(r.id)) {
            // The worker gets copies of ids and destinations, never the records, since the history
            // may change while it runs.
            wanted.emplace_back(r.id, r.runDestinations());
            m_drivesAsked.insert(r.id);
        }
    if (wanted.empty())
        return;
    auto *watcher = new QFutureWatcher<QHash<QUuid, QStringList>>(this);
    // Connected before the future is set, so a quick answer is not missed. With `this` as context
    // the slot runs on the book's thread, where the maps can be changed without a lock.
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        watcher->deleteLater();
        const QHash<QUuid, QStringList> found = watcher->result();
        for (auto it = found.cbegin(); it != found.cend(); ++it)
            m_driveFolders.insert(it.key(), it.value());
        // The answer often comes in the frame that took a long history in: the list is made
        // again a frame later, and not at all when another change made it meanwhile.
        if (m_editDue)
            return;
        // projectsEdited() clears this flag, so a change within the frame makes the delayed call
        // do nothing, and two answers in one frame lead to one rebuild.
        m_editDue = true;
        MainThread::afterAFrame(this, [this] {
            if (m_editDue)
                projectsEdited();
        });
    });
    watcher->setFuture(QtConcurrent::run([wanted = std::move(wanted)] {
        // The mounted drives are read once for the whole batch, so all its cards are matched
        // against the same roots.
        const CloudOffload::DriveRoots roots = CloudOffload::mountedDriveRoots();
        QHash<QUuid, QStringList> out;
        for (const auto &[id, destinations] : wanted) {
            QList<CloudOffload::BackupFolder> folders;
            for (const QString &d : destinations)
                folders.append(CloudOffload::backupFolder(d, roots));
            out.insert(id, CloudOffload::driveFolderKeys(folders));
        }
        return out;
    }));
}

// Called after a change to what the list is built from. It drops both caches, then shows the new
// list at once or, while syncs wait, builds it now and shows it a frame later.
void ProjectBook::projectsEdited()
{
    // Cleared first: this run already covers the rebuild that a drive answer had put off.
    m_editDue = false;
    lookUpDriveFolders();
    // Both go together: the value is returned without a look at the history, and the summaries
    // hold pointers into it.
    m_projectsValue.reset();
    m_shownSummaries.reset();
    // At start the list is made once, as the book is read a frame after the history: not in
    // the frame that takes the history in, nor again a frame later. It is handed to the views
    // a frame after it is made: their tiles are made anew then.
    if (m_sync.syncsWait()) {
        if (!m_bookRead)
            return;
        summariesValue();
        // The first change sets the flag and plans the showing; later ones in the same frame
        // rebuild the list but find the flag set and plan nothing.
        if (std::exchange(m_showDue, true))
            return;
        MainThread::afterAFrame(this, [this] {
            if (std::exchange(m_showDue, false))
                showProjects();
        });
        return;
    }
    // Cancels a showing still planned from the waiting phase, which would otherwise hand over the
    // same list twice.
    m_showDue = false;
    showProjects();
}

void ProjectBook::showProjects()
{
    // The model is filled before the signal, so whoever answers projectsChanged finds the new rows
    // in it.
    m_summariesModel->setRows(summariesValue());
    Q_EMIT projectsChanged();
}

QVariant ProjectBook::summary(const QString &name) const
{
    // The name must match exactly, as the list spells it; an unknown name gives an invalid
    // variant.
    for (const QVariant &row : summariesValue())
        if (row.toMap().value(u"name"_s).toString() == name)
            return row;
    return {};
}

// Matches by name key, so different spellings with one key find the same project. An empty key
// finds none. The pointer is valid until setBookProjects() replaces the vector.
const BookProject *ProjectBook::bookProject(const QString &name) const
{
    const QString key = projectNameKey(name);
    if (key.isEmpty())
        return nullptr;
    for (const BookProject &p : m_bookProjects)
        if (projectNameKey(p.name) == key)
            return &p;
    return nullptr;
}

std::optional<QUuid> ProjectBook::linkedProjectId(const QString &projectName) const
{
    const BookProject *p = bookProject(projectName);
    // A book project that has no version yet counts as not linked, just like a name the book does
    // not hold.
    if (!p || !p->version)
        return std::nullopt;
    return p->id;
}

// Joins four sources into one summary per project name: local cards, the account's own summaries,
// the members' summaries and the book. Order matters, as each source skips the ids taken by those
// before it. The results point into the history's records and are valid while those stay put.
std::vector<ProjectSummary> ProjectBook::summaries() const
{
    std::map<QString, ProjectSummary> byName;
    auto entry = [&](const QString &name) -> ProjectSummary & {
        auto [it, added] = byName.try_emplace(name);
        if (added)
            it->second.name = name;
        return it->second;
    };
    // A long history names few projects: each name is looked up in the book once.
    QHash<QString, QString> listed;
    // The book's spelling wins, so cards filed under variants of a listed name share one entry; a
    // name the book lacks keeps its own spelling.
    auto listedName = [&](const QString &name) {
        auto it = listed.constFind(name);
        if (it == listed.cend()) {
            const BookProject *p = bookProject(name);
            it = listed.insert(name, p ? p->name : name);
        }
        return *it;
    };

    std::vector<const CardRecord *> local;
    QSet<QUuid> known;
    for (const CardRecord &r : history()) {
        local.push_back(&r);
        known.insert(r.id);
    }
    // Ascending, because lastStart() takes the last card as the latest; equal starts keep the
    // history's order.
    std::stable_sort(local.begin(), local.end(), [](const CardRecord *a, const CardRecord *b) { return a->start < b->start; });
    // A card's own summary spells its folders as the teammates' summaries do.
    QHash<QUuid, const CloudOffload *> ownSummary;
    // Summaries without folders are left out here, which is what makes the dereference of
    // `folders` below valid.
    for (const CloudOffload &s : m_cloudRecords)
        if (s.fingerprint && s.folders)
            ownSummary.insert(s.id, &s);
    for (const CardRecord *r : local) {
        ProjectSummary &p = entry(listedName(r->projectName));
        p.cards.push_back(r);
        std::vector<QStringList> drives;
        // The looked-up folders go first, since counted() takes the first entry as the card's main
        // spelling and the rest as further ones.
        if (const auto found = m_driveFolders.constFind(r->id); found != m_driveFolders.cend() && !found->isEmpty())
            drives.push_back(*found);
        const CloudOffload *own = ownSummary.value(r->id);
        // The same id is not enough: with another fingerprint the summary's folders are not used.
        // A card without a fingerprint never matches, as the summaries kept here all have one.
        if (own && own->fingerprint == r->fingerprint) {
            const QStringList keys = CloudOffload::driveFolderKeys(*own->folders);
            if (std::find(drives.begin(), drives.end(), keys) == drives.end())
                drives.push_back(keys);
        }
        // Pushed for every card, even when empty, so that index i here belongs to cards[i].
        p.cardDriveFolders.push_back(std::move(drives));
    }

    // Copied before the account's ids join `known`. Testing against `known` in the loop below
    // would reject each of the account's own summaries.
    const QSet<QUuid> localIds = known;
    std::vector<const CloudOffload *> own;
    for (const CloudOffload &s : m_cloudRecords) {
        own.push_back(&s);
        known.insert(s.id);
    }
    std::stable_sort(own.begin(), own.end(), [](const CloudOffload *a, const CloudOffload *b) { return a->startedAt < b->startedAt; });
    for (const CloudOffload *s : own)
        if (!localIds.contains(s->id))
            entry(listedName(s->project)).cloud.push_back(*s);

    for (const BookProject &p : m_bookProjects) {
        const auto members = m_memberOffloads.find(p.id);
        if (members == m_memberOffloads.end())
            continue;
        std::vector<const CloudOffload *> list;
        for (const CloudOffload &s : members->second)
            list.push_back(&s);
        std::stable_sort(list.begin(), list.end(), [](const CloudOffload *a, const CloudOffload *b) { return a->startedAt < b->startedAt; });
        // Filed under the book's name, whatever project the summary itself states. Marking the id
        // as known means a summary listed under two projects goes to the one earlier in the book.
        for (const CloudOffload *s : list) {
            if (known.contains(s->id))
                continue;
            known.insert(s->id);
            entry(p.name).cloud.push_back(*s);
        }
    }
    // This also creates an entry for a book project without any cards; lastStart() falls back on
    // `touched` for just those.
    for (const BookProject &p : m_bookProjects)
        entry(p.name).touched = p.updatedAt;

    std::vector<ProjectSummary> out;
    std::vector<std::pair<QDateTime, QList<uint>>> keys;
    for (auto &[name, summary] : byName)
        out.push_back(std::move(summary));
    // Latest first; equal starts by name, code point by code point after composition.
    std::vector<size_t> order(out.size());
    for (size_t i = 0; i < out.size(); ++i) {
        order[i] = i;
        // Sort keys are made once per project, as lastStart() scans the cloud list. Code points
        // are compared because QString orders by UTF-16 unit, which would put U+1F3AC (first unit
        // D83C) before U+FF5E.
        keys.emplace_back(out[i].lastStart(), out[i].name.normalized(QString::NormalizationForm_C).toUcs4());
    }
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        const QDateTime &ta = keys[a].first, &tb = keys[b].first;
        if (ta != tb) {
            // A project without a valid time goes after every dated one.
            if (!ta.isValid() || !tb.isValid())
                return ta.isValid();
            return ta > tb;
        }
        return keys[a].second < keys[b].second;
    });
    std::vector<ProjectSummary> sorted;
    sorted.reserve(out.size());
    // Indexes were sorted, not summaries: starts 10, 30, 20 give the order 1, 2, 0, and each
    // summary is then moved once.
    for (size_t i : order)
        sorted.push_back(std::move(out[i]));
    return sorted;
}

const std::vector<ProjectSummary> &ProjectBook::shownSummaries() const
{
    const std::vector<CardRecord> &records = history();
    // The summaries point into the history's storage, so a new address or size makes them again.
    // An edit in place changes neither and relies on projectsEdited() to drop the cache.
    if (!m_shownSummaries || m_shownRecords != records.data() || m_shownRecordCount != records.size()) {
        m_shownSummaries = summaries();
        m_shownRecords = records.data();
        m_shownRecordCount = records.size();
    }
    return *m_shownSummaries;
}

bool ProjectBook::hasEntries(const QString &name) const
{
    const std::vector<ProjectSummary> &list = shownSummaries();
    const auto p = std::find_if(list.begin(), list.end(), [&](const ProjectSummary &s) { return s.name == name; });
    // A project known just from the book is in the list but has no entries, so it gives false.
    return p != list.end() && !(p->cards.empty() && p->cloud.empty());
}

bool ProjectBook::isShared(const QString &name) const
{
    const auto p = project(name);
    return p && p->shared();
}

QVariantList ProjectBook::summariesValue() const
{
    if (m_projectsValue)
        return *m_projectsValue;
    // Called for its effect: it makes sure m_shownSummaries is filled and current before the loop
    // dereferences it.
    shownSummaries();
    QVariantList list;
    // Kept with the list: the verdicts are asked again whenever the value is built again.
    for (ProjectSummary &p : *m_shownSummaries) {
        // The verdicts must be in place before counted() reads them, and cleared first because the
        // same summaries may serve several builds.
        p.cardFailed.clear();
        for (const CardRecord *r : p.cards)
            p.cardFailed.push_back(!cardSucceeded(*r, m_history));
        const ProjectSummary::Counted both = p.counted();
        const std::vector<const CardRecord *> &counted = both.cards;
        const std::vector<const CloudOffload *> &countedCloud = both.cloud;
        // Sums and counts cover the counted runs, while `cards`, `cloud` and `frames` draw on all
        // of them: if one of two cards counts, cardCount is 1 but `cards` holds both ids.
        list.append(QVariantMap{{u"name"_s, p.name},
                                {u"totalBytes"_s, bytesOf(counted, countedCloud)},
                                {u"fileCount"_s, filesOf(counted, countedCloud)},
                                {u"failedCount"_s, failedCards(counted, [this](const QUuid &id) { return recordSaved(id); }, m_history) + failedCloudCards(countedCloud)},
                                {u"lastStart"_s, p.lastStart()},
                                {u"cardCount"_s, qint64(counted.size())},
                                {u"cloudCount"_s, qint64(countedCloud.size())},
                                {u"cards"_s, idsOf(p.cards)},
                                {u"cloud"_s, cloudValues(p.cloud)},
                                {u"frames"_s, tileFrames(p.cards, m_history)}});
    }
    m_projectsValue = list;
    return list;
}

void ProjectBook::resyncProjectOffloads(const QString &name)
{
    const QString key = projectNameKey(name);
    QList<QUuid> ids;
    for (const CardRecord &r : history())
        if (projectNameKey(r.projectName) == key)
            ids.append(r.id);
    m_sync.resync(ids);
}
