#pragma once
// The history's records as the other features see them: read, found, changed through the one
// queue of saves, and marked when their save is still owed. The card history implements it.
#include <QString>
#include <QUuid>
#include <QVariant>

#include <functional>
#include <optional>
#include <vector>

#include "Models.h"
#include "ReportJob.h"

class HistoryModel;
struct HistoryRowFacts;

class HistoryRecords {
public:
    using HistoryChange = std::function<void(std::vector<CardRecord> &)>;

    virtual const std::vector<CardRecord> &records() const = 0;
    virtual HistoryModel *rows() const = 0;
    // What the row of that record shows, as of the rows' last change; null for no such row.
    virtual const HistoryRowFacts *rowFacts(const QUuid &id) const = 0;
    virtual const CardRecord *findRecord(const QUuid &id) const = 0;
    // One record as the views take it, by its id; null when there is none.
    virtual QVariant record(const QString &id) const = 0;
    // Applies the change, then saves the whole history; onSaved or onFailed follows on the main
    // thread.
    virtual void changeHistory(HistoryChange change, std::function<void()> onSaved = {},
                               std::function<void(const OffloadError &)> onFailed = {}) = 0;
    // Changes the records in memory only, for a change whose save failed.
    virtual void changeUnsaved(const HistoryChange &change) = 0;
    virtual void markUnfiled(const QUuid &record) = 0;
    virtual void markUnsaved(const QUuid &record) = 0;
    virtual bool recordSaved(const QUuid &id) const = 0;
    // What a record not on disk says of itself: the record-not-saved sentence with its cause.
    virtual QString unsavedReason() const = 0;
    // Saved and filed: the record is in the history file on disk, not only in memory.
    virtual bool recordOnDisk(const QUuid &id) const = 0;
    // The PDF export under way, if any.
    virtual const std::optional<ReportJob> &report() const = 0;

protected:
    ~HistoryRecords() = default;
};
