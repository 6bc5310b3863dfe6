/*
 * Turns the card records into list rows and serves them to the views by role. sync() is the path
 * by which rows enter the model: it takes prepared rows or builds new ones, stamps each with its
 * save state, sets them and rebuilds the id lookup that factsOf() uses. data() mostly reads the
 * live history through the row's index, so a sync has to follow a change of the records.
 */
#include "HistoryModel.h"

#include "RecordValue.h"

#include <QtConcurrent/QtConcurrentMap>

#include <algorithm>

HistoryRowFacts HistoryRowFacts::of(const CardRecord &r, bool saved)
{
    // Filled by position, so this order has to follow the fields' declaration; the two file lists
    // start empty and are filled below.
    HistoryRowFacts f{r.projectName, r.cardName, r.sourcePath, r.destinations, r.mhlFiles, r.start, r.end,
                      qsizetype(r.files.size()), qint64(r.totalBytes), r.strictVerify, r.proxies, {}, {}, saved, {}};
    const auto shown = [](const FileRecord &file) {
        std::optional<QString> thumbnail;
        if (file.clip && file.clip->thumbnail)
            thumbnail = *file.clip->thumbnail;
        return ShownFile{file.relPath, file.error, thumbnail};
    };
    // The files the record lists show (recordListValue()), and every failed one.
    for (const FileRecord *file : listedFiles(r))
        f.files.push_back(shown(*file));
    // Walks all files, not just the listed ones, so a failure outside the list still shows; a
    // failed file that is also listed stands in both.
    for (const FileRecord &file : r.files)
        if (!file.ok())
            f.failed.push_back(shown(file));
    return f;
}

HistoryModel::HistoryModel(const std::vector<CardRecord> &history, SavedCheck saved, QObject *parent)
    : KeyedListModel(parent), m_history(history), m_saved(std::move(saved))
{
}

std::vector<HistoryRow> HistoryModel::rowsOf(const std::vector<CardRecord> &history, Walk walk)
{
    // Sized up front, with each index set before the facts are read: the parallel pass then writes
    // only its own row and needs no lock, as long as nobody changes the history meanwhile.
    std::vector<HistoryRow> rows(history.size());
    for (size_t i = 0; i < history.size(); ++i) {
        rows[i].key = history[i].id;
        rows[i].at = qsizetype(i);
    }
    auto facts = [&history](HistoryRow &row) { row.facts = HistoryRowFacts::of(history[size_t(row.at)]); };
    // A row's facts walk every file of its record: the records of a long history are read side
    // by side (this thread takes its share), unless the caller's thread alone should.
    if (walk == Walk::sideBySide)
        QtConcurrent::blockingMap(rows, facts);
    else
        std::for_each(rows.begin(), rows.end(), facts);
    return rows;
}

void HistoryModel::sync()
{
    // Taking the prepared rows empties the member, so they serve one sync only.
    std::vector<HistoryRow> fresh = std::exchange(m_prepared, {});
    // Only the count and the ids in order are compared: 3 prepared rows against 4 records are
    // dropped and rebuilt, but a record altered under the same id goes unnoticed here.
    bool prepared = fresh.size() == m_history.size();
    for (size_t i = 0; prepared && i < fresh.size(); ++i)
        prepared = fresh[i].key == m_history[i].id;
    if (!prepared)
        fresh = rowsOf(m_history);
    for (HistoryRow &row : fresh) {
        // Asked anew even for prepared rows, whose save state may be out of date.
        const std::optional<QString> unsaved = m_saved(row.key);
        row.facts.saved = !unsaved;
        row.facts.unsavedWhy = unsaved.value_or(QString());
    }
    const int before = rowCount();
    setRows(std::move(fresh));
    m_rowOf.clear();
    for (size_t i = 0; i < rows().size(); ++i)
        m_rowOf.insert(rows()[i].key, int(i));
    // Replacing one record by another keeps the count, so this stays silent.
    if (rowCount() != before)
        Q_EMIT countChanged();
}

const HistoryRowFacts *HistoryModel::factsOf(const QUuid &id) const
{
    // The pointer leads into the row list, so don't keep it across a sync.
    const auto row = m_rowOf.constFind(id);
    return row == m_rowOf.cend() ? nullptr : &rows()[size_t(*row)].facts;
}

QVariant HistoryModel::data(const QModelIndex &index, int role) const
{
    const HistoryRow *row = rowAt(index);
    // The history may have shrunk since the last sync: index 4 with 4 records left gives an empty
    // value.
    if (!row || row->at < 0 || size_t(row->at) >= m_history.size())
        return {};
    const CardRecord &r = m_history[size_t(row->at)];
    const bool saved = row->facts.saved;
    switch (role) {
    case IdRole: return r.id.toString(QUuid::WithoutBraces).toUpper();
    case ProjectNameRole: return r.projectName;
    case CardNameRole: return r.cardName;
    case StartRole: return r.start;
    case EndRole: return r.end;
    // A good copy still reads as unsuccessful while its record is not on disk.
    case SuccessRole: return r.success() && saved;
    case FileCountRole: return qint64(r.files.size());
    case TotalBytesRole: return qint64(r.totalBytes);
    case ShortDateRole: return shortDate(r);
    case RecordRole: return recordListValue(r, saved, row->facts.unsavedWhy);
    default: return {};
    }
}

QHash<int, QByteArray> HistoryModel::roleNames() const
{
    return {{IdRole, "id"},
            {ProjectNameRole, "projectName"},
            {CardNameRole, "cardName"},
            {StartRole, "start"},
            {EndRole, "end"},
            {SuccessRole, "success"},
            {FileCountRole, "fileCount"},
            {TotalBytesRole, "totalBytes"},
            {ShortDateRole, "shortDate"},
            {RecordRole, "record"}};
}
