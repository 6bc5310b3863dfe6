#pragma once
// One entry of the model's project list, computed afresh from the history, the account's
// summaries, the members' summaries and the project book each time the list is read.
#include "Models.h"
#include "account/CloudOffload.h"

#include <QDateTime>
#include <QString>
#include <QUuid>
#include <QVariantMap>

#include <optional>
#include <vector>

struct ProjectSummary {
    QString name;
    // Into the model's history: valid until the history next changes. Oldest start first.
    std::vector<const CardRecord *> cards;
    std::vector<CloudOffload> cloud;
    QDateTime touched;  // the book entry's updatedAt; invalid (the distant past) when not in the book

    // Of each card, its backup folders as drives name them (looked up here, and as the
    // account's own summary of it says), parallel to cards: how a card here meets the same copy
    // made on another computer.
    std::vector<std::vector<QStringList>> cardDriveFolders;
    // Of each card, whether it failed, as its history row knows it, parallel to cards; a card
    // past its end is asked of its every file.
    std::vector<bool> cardFailed;

    // The cards and summaries the totals count: one copy of a card (same card, project and
    // folders, whether run here, on another computer or by a teammate) counts once, by its
    // newest run (countedRuns); cards and cloud list every run.
    struct Counted {
        std::vector<const CardRecord *> cards;
        std::vector<const CloudOffload *> cloud;
    };
    Counted counted() const;
    std::vector<const CardRecord *> countedCards() const { return counted().cards; }
    std::vector<const CloudOffload *> countedCloud() const { return counted().cloud; }
    qint64 totalBytes() const;
    qint64 fileCount() const;
    qint64 failedCount() const;  // cards, not files
    QDateTime lastStart() const;
};

// What the project list and the summary upload read of a project book entry.
struct BookProject {
    QString name;
    QUuid id;
    std::optional<qint64> version;  // present once the server holds the project
    QDateTime updatedAt;
};

// A summary as the rows read it: its JSON keys, the label of the button that opens to its
// reasons, and the words for backups not read back, as a card of this computer's says them.
QVariantMap cloudRowValue(const CloudOffload &summary);

// The project name key: trimmed of white space and line breaks, composed (NFC), lower-cased.
// Equal keys name one project; an empty key names none.
QString projectNameKey(const QString &name);
