/*
 * Stands in for HistoryRecords with a plain vector that a test fills and reads directly. Changes
 * run on that vector within the caller's own call, while the rows, row facts and marks do nothing
 * or give fixed answers.
 */
#pragma once
// The history as a feature reads it, held in memory: every change is saved at once, and the
// report the test sets is the one being drawn.
#include "history/HistoryRecords.h"

#include <algorithm>

struct HistoryStandIn : HistoryRecords {
    std::vector<CardRecord> history;
    std::optional<ReportJob> drawn;

    const std::vector<CardRecord> &records() const override { return history; }
    HistoryModel *rows() const override { return nullptr; }
    const HistoryRowFacts *rowFacts(const QUuid &) const override { return nullptr; }
    // The pointer goes into the vector, so it holds only until a change adds or removes records.
    const CardRecord *findRecord(const QUuid &id) const override
    {
        const auto r = std::find_if(history.begin(), history.end(), [&](const CardRecord &c) { return c.id == id; });
        return r == history.end() ? nullptr : &*r;
    }
    QVariant record(const QString &) const override { return {}; }
    // onSaved runs before this returns, and the failure callback is never called.
    void changeHistory(HistoryChange change, std::function<void()> onSaved,
                       std::function<void(const OffloadError &)>) override
    {
        change(history);
        if (onSaved)
            onSaved();
    }
    void changeUnsaved(const HistoryChange &change) override { change(history); }
    void markUnfiled(const QUuid &) override {}
    void markUnsaved(const QUuid &) override {}
    bool recordSaved(const QUuid &) const override { return true; }
    QString unsavedReason() const override { return {}; }
    bool recordOnDisk(const QUuid &) const override { return true; }
    const std::optional<ReportJob> &report() const override { return drawn; }
};
