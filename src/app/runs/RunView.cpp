/*
 * Turns each new run state into what the views bind to. RunView::set() is the way in: it stores a
 * copy of the run, brings the card list up to date, rebuilds the result list only if a record or
 * its saved state changed, and emits changed() last, so a view that reads on the signal finds
 * everything current. The other getters work from the stored run when asked. The card list keeps
 * one prepared map per card, keyed by role name, and answers views from those maps.
 */
#include "RunView.h"

#include "history/RecordValue.h"
#include "platform/Silence.h"

#include <algorithm>

namespace {

QString statusName(CardRunState::Status s)
{
    using S = CardRunState::Status;
    switch (s) {
    case S::queued: return QStringLiteral("queued");
    case S::running: return QStringLiteral("running");
    case S::analyzing: return QStringLiteral("analyzing");
    case S::completed: return QStringLiteral("completed");
    case S::failed: return QStringLiteral("failed");
    case S::cancelled: return QStringLiteral("cancelled");
    }
    // Reached only by a value outside the enumerators. With no default case, a compiler can warn
    // when a new status has no name here.
    return {};
}

// An unknown time becomes an empty QVariant, so a view can tell it from zero seconds.
QVariant optional(const std::optional<double> &v) { return v ? QVariant(*v) : QVariant(); }

// The keys must match the names in roles(): data() looks values up by name, and a missing key
// yields an empty value without an error.
QVariantMap row(const CardRunState &c)
{
    const OffloadEngine::Progress &p = c.progress;
    QVariantList destinations;
    for (const auto &d : p.destinations)
        destinations << QVariantMap{{QStringLiteral("path"), d.path}, {QStringLiteral("name"), d.name},
                                    {QStringLiteral("processedBytes"), qint64(d.processedBytes)},
                                    {QStringLiteral("bytesPerSecond"), d.bytesPerSecond}};
    QVariant record;
    if (c.record)
        record = QVariantMap{{QStringLiteral("id"), c.record->id.toString(QUuid::WithoutBraces).toUpper()},
                             {QStringLiteral("success"), c.record->success()}};
    return {{QStringLiteral("id"), c.id.toString(QUuid::WithoutBraces)},
            {QStringLiteral("cardName"), c.cardName},
            {QStringLiteral("status"), statusName(c.status)},
            {QStringLiteral("stage"), c.stage()},
            {QStringLiteral("fraction"), c.fraction()},
            {QStringLiteral("speed"), c.speed()},
            {QStringLiteral("eta"), optional(c.eta())},
            {QStringLiteral("record"), record},
            {QStringLiteral("phase"), rawValue(p.phase)},
            {QStringLiteral("fileIndex"), qint64(p.fileIndex)},
            {QStringLiteral("fileCount"), qint64(p.fileCount)},
            {QStringLiteral("currentFile"), p.currentFile},
            {QStringLiteral("failedCount"), qint64(p.failedCount)},
            {QStringLiteral("pauseReason"), p.pauseReason.value_or(QString())},
            {QStringLiteral("destinations"), destinations},
            {QStringLiteral("error"), c.error.value_or(QString())}};
}

} // namespace

const QStringList &RunCardList::roles()
{
    // The position of a name is its role number less Qt::UserRole: "status", at position 2, is
    // Qt::UserRole + 2.
    static const QStringList names{"id", "cardName", "status", "stage", "fraction", "speed", "eta", "record",
                                   "phase", "fileIndex", "fileCount", "currentFile", "failedCount", "pauseReason",
                                   "destinations", "error"};
    return names;
}

QVariant RunCardList::data(const QModelIndex &index, int role) const
{
    const int r = role - Qt::UserRole;
    // isValid() comes first because it rules out a negative row, which the cast to size_t would
    // turn into a huge number.
    if (!index.isValid() || size_t(index.row()) >= m_cards.size() || r < 0 || r >= roles().size())
        return {};
    return m_cards[size_t(index.row())].value(roles().at(r));
}

QHash<int, QByteArray> RunCardList::roleNames() const
{
    QHash<int, QByteArray> names;
    for (int i = 0; i < roles().size(); ++i)
        names.insert(Qt::UserRole + i, roles().at(i).toUtf8());
    return names;
}

void RunCardList::setCards(const std::vector<CardRunState> &cards)
{
    std::vector<QUuid> ids;
    for (const CardRunState &c : cards)
        ids.push_back(c.id);
    // Equal id lists also have equal lengths and order, so the loop further down may index m_cards
    // by the position in cards.
    if (ids != m_ids) {
        beginResetModel();
        m_ids = ids;
        m_cards.clear();
        for (const CardRunState &c : cards)
            m_cards.push_back(row(c));
        endResetModel();
        return;
    }
    for (size_t i = 0; i < cards.size(); ++i) {
        QVariantMap next = row(cards[i]);
        // A progress tick usually touches few cards; the rows left equal stay silent and are not
        // redrawn.
        if (next == m_cards[i])
            continue;
        m_cards[i] = std::move(next);
        Q_EMIT dataChanged(index(int(i)), index(int(i)));
    }
}

void RunView::set(const RunState &run)
{
    m_run = run;
    m_cardList.setCards(m_run.cards);
    // A verified card is done once its record is on disk: until then its row says so.
    std::vector<std::pair<RunRecord, std::optional<QString>>> shown;
    for (const CardRunState &c : m_run.cards)
        if (c.record) {
            // A verified card still being filed gets a reason that is present but empty, which
            // differs from none. Its entry thus changes when the save fails and again when the
            // card completes, and each change rebuilds the results.
            const bool saved = c.status == CardRunState::Status::completed || !c.record->success();
            shown.emplace_back(c.record, saved ? std::nullopt : std::optional(c.unsavedWhy));
        }
    const bool same = shown.size() == m_shown.size()
                      && std::equal(shown.begin(), shown.end(), m_shown.begin(), [](const auto &a, const auto &b) {
                             return a.first.sameAs(b.first) && a.second == b.second;
                         });
    if (!same) {
        m_results.clear();
        for (const auto &[record, unsaved] : shown)
            m_results << recordListValue(*record, !unsaved, unsaved.value_or(QString()));
        m_shown = std::move(shown);
    }
    Q_EMIT changed();
}

QString RunView::unsavedWhy() const
{
    // The flag decides, not the text: a later save that succeeds clears recordUnsaved but leaves
    // the old unsavedWhy in the card.
    for (const CardRunState &c : m_run.cards)
        if (c.recordUnsaved)
            return c.unsavedWhy;
    return {};
}

QStringList RunView::silence() const
{
    QStringList lines;
    // The run lists each name once, so two silent drives of the same name share a line.
    for (const QString &name : m_run.silentDrives)
        lines << Silence::of(name);
    return lines;
}

QVariantList RunView::backupDisks() const
{
    QVariantList out;
    for (const auto &d : m_run.backupDisks)
        out << QVariantMap{{QStringLiteral("path"), d.path}, {QStringLiteral("name"), d.name},
                           {QStringLiteral("destinations"), QStringList(d.destinations.begin(), d.destinations.end())},
                           {QStringLiteral("full"), d.full}};
    return out;
}

QVariant RunView::eta() const
{
    return optional(m_run.eta());
}

