#pragma once
// The scans of the cards the set-up shows: each card folder walked once off the window's thread
// for its fingerprint and counts, kept while the card is listed, and matched against the history
// for an earlier copy of the same card. The sources say which folders are cards.
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

#include "Models.h"
#include "history/HistoryRecords.h"
#include "platform/CardScanner.h"

class CardScans : public QObject {
    Q_OBJECT
public:
    // The history is read for the cards copied before; it outlives this.
    explicit CardScans(const HistoryRecords &history, QObject *parent = nullptr);

    // The card walk, unless a test hands in its own before the first scan.
    void setScanFunction(CardScanner::ScanFunction scan) { m_scanFunction = std::move(scan); }
    // Finished scans by cleaned card path. A path has a running scan or a result, never both.
    const QHash<QString, CardScan> &all() const { return m_scans; }
    const CardScan *finished(const QString &path) const;
    bool isScanning(const QString &path) const;
    // Scans unless a scan runs, or without refresh, unless a result is there.
    void scan(const QString &folder, bool refresh);
    // Results and running walks of every folder not in active go.
    void keepOnly(const QSet<QString> &active);
    // Our own walks of the volume would keep it busy: they stop, their results never come.
    void stopUnder(const QString &mountPoint);
    // The earlier successful copy of the scanned card, the latest to end; null for a card
    // without a fingerprint. It points into the history, so it holds until the history changes.
    const CardRecord *copiedBefore(const QString &folder) const;

Q_SIGNALS:
    // The results changed: one came, or some were dropped.
    void changed();
    // After changed(), for the result that came.
    void scanned(const QString &path);

private:
    CardScanner &scanner();

    const HistoryRecords &m_history;
    CardScanner::ScanFunction m_scanFunction;
    CardScanner *m_scanner = nullptr;   // this object's child, made at the first scan
    QHash<QString, CardScan> m_scans;
};
