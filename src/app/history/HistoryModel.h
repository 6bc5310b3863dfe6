#pragma once
// The history as the views read it: one row per card record, in history order. A history
// change announces only the rows it removed, added or changed; a row's data is built when a
// view asks for it, never the whole list at once.
#include "Models.h"
#include "history/HistoryRowFacts.h"
#include "ui/KeyedListModel.h"

#include <QDateTime>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <optional>
#include <vector>

struct HistoryRow {
    QUuid key;
    qsizetype at = -1;   // into the history
    HistoryRowFacts facts;
};

class HistoryModel : public KeyedListModel<HistoryRow> {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)
public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        ProjectNameRole,
        CardNameRole,
        StartRole,
        EndRole,
        SuccessRole,
        FileCountRole,
        TotalBytesRole,
        ShortDateRole,
        // The whole record as recordListValue() gives it, for the views that take a record.
        RecordRole,
    };
    // None for a record on disk, else the sentence that says why it is not.
    using SavedCheck = std::function<std::optional<QString>(const QUuid &)>;
    // Reads `history` (the model's own list), and whether each record is on disk, whenever
    // sync() is called.
    HistoryModel(const std::vector<CardRecord> &history, SavedCheck saved, QObject *parent = nullptr);

    int count() const { return rowCount(); }
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The history changed: announces the rows that differ.
    void sync();
    // The rows of `history`, every record on disk, made on any thread: a worker that has just
    // read the history makes them, and prepare() hands them to the sync that takes that history
    // in, so the main thread does not walk every file of it. Side by side on every core, or on
    // the calling thread alone (a worker that leaves the other cores to the window).
    enum class Walk { sideBySide, thisThread };
    static std::vector<HistoryRow> rowsOf(const std::vector<CardRecord> &history, Walk walk = Walk::sideBySide);
    void prepare(std::vector<HistoryRow> rows) { m_prepared = std::move(rows); }
    // The next sync finds the records as the last one left them (only whether each is on disk
    // may differ): the rows keep what they show instead of walking every file again.
    void keepFacts() { m_prepared = rows(); }
    // What the row of that record shows, as of the last sync; null for no such row.
    const HistoryRowFacts *factsOf(const QUuid &id) const;

Q_SIGNALS:
    void countChanged();

private:
    const std::vector<CardRecord> &m_history;
    const SavedCheck m_saved;
    QHash<QUuid, int> m_rowOf;
    std::vector<HistoryRow> m_prepared;   // for the next sync only
};
