#pragma once
#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>

#include <array>
#include <functional>
#include <optional>
#include <vector>

#include "Models.h"

struct RunState;

// Texts, choices and shapes of the result screen, its finish splash, the report overlay and
// the verification sheet.
namespace ResultText {

// The verdict's heading, by the kind of run, whether every card completed and the number of
// cards of the run (not of records).
// onlyUnsaved: not all good only because records of verified cards are not on disk
// (RunState::onlyUnsaved); that is said as it is, not as a failed verification.
QString title(bool redistribution, bool allGood, int cardCount, bool onlyUnsaved = false);
// unsavedWhy: the record-not-saved sentence with its cause; empty: the sentence alone.
QString subtitle(bool redistribution, bool allGood, bool onlyUnsaved = false, const QString &unsavedWhy = {});

struct EjectCandidate {
    QString sourcePath;
    bool success = false;
};
// The source folders that may be ejected now, in record order: none after a copy of a backup;
// else those of successful records that are mounted volumes.
QStringList ejectable(bool redistribution, const std::vector<EjectCandidate> &records,
                      const std::function<bool(const QString &)> &isVolume);
// "弹出素材卡" for one volume, "弹出 N 张卡" for more; empty for none.
QString ejectLabel(int volumes);

// A card row's rise-in delay in seconds: 0.45 + 0.07 · min(index, 6).
double rowDelay(int index);

// The tick's three points in a rectangle: (0, 0.55h) → (0.37w, h) → (w, 0).
std::array<QPointF, 3> checkMark(const QRectF &rect);
// The tick drawn from its start up to `trim` (0…1) of its length: the points of the open
// polyline, at least the start point.
std::vector<QPointF> checkMarkTrimmed(const QRectF &rect, double trim);

// Whether this run's splash is still to be played: true once per first-record id for the life of
// the process, and it remembers the id.
bool claimSplash(const QString &firstRecordId);

// One placeholder bar of the report sheet: its share of the width, height, index (for the
// delay) and the cardInk opacity it is drawn in.
struct ReportBar {
    double fraction = 0, height = 0;
    int index = 0;
    double opacity = 0;
};
// The title bar, then per row 1…8 its thumbnail block and two text bars.
std::vector<ReportBar> reportBars();
// Seconds after the overlay shows that bar `index` starts growing.
double reportBarDelay(int index);
QString reportCaption(bool done);
QString reportTitle(const QString &title);
QString reportCounts(qint64 cards, qint64 files);

// A card's error when a backup folder got no manifest: free space to check when that is what
// every folder lacked (or the record does not say), else each folder and what stopped it.
QString manifestError(const QString &cardName, const std::optional<QStringList> &manifestErrors);
// A finished card's note: every reason it is not done, in the one order and wording
// (Verdicts::note); nothing for a card that is done. Manifests an ASC MHL card with failed
// files never gets are its files' fault, not the drive's.
std::optional<QString> cardError(const CardRecord &record);
// The body of the end-of-run notification: project · N 张卡 · bytes; for a run not all good,
// then each card's note on a line of its own, as the result screen shows them.
QString notificationBody(const RunState &run, const QString &project);

} // namespace ResultText

// ResultText for QML, handed on by the runs (App.runs). Records are maps with `sourcePath` and
// `success`; the volume test is the model's `isVolume(url)`.
class ResultRules : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    Q_INVOKABLE QString title(bool redistribution, bool allGood, int cardCount, bool onlyUnsaved = false) const
    {
        return ResultText::title(redistribution, allGood, cardCount, onlyUnsaved);
    }
    Q_INVOKABLE QString subtitle(bool redistribution, bool allGood, bool onlyUnsaved = false, const QString &unsavedWhy = {}) const
    {
        return ResultText::subtitle(redistribution, allGood, onlyUnsaved, unsavedWhy);
    }
    // File URLs of the volumes to eject, asking `isVolume` which paths are mounted volumes
    // (none: no path is).
    QStringList ejectable(bool redistribution, const QVariant &records,
                          const std::function<bool(const QUrl &)> &isVolume) const;
    Q_INVOKABLE QString ejectLabel(int volumes) const { return ResultText::ejectLabel(volumes); }
    Q_INVOKABLE double rowDelay(int index) const { return ResultText::rowDelay(index); }
    // Points as [x, y, x, y …] for a polyline.
    Q_INVOKABLE QVariantList checkMark(double width, double height, double trim) const;
    Q_INVOKABLE bool claimSplash(const QString &firstRecordId) const { return ResultText::claimSplash(firstRecordId); }
    // [{fraction, height, index, opacity}] of the title bar and the eight rows.
    Q_INVOKABLE QVariantList reportBars() const;
    Q_INVOKABLE double reportBarDelay(int index) const { return ResultText::reportBarDelay(index); }
    Q_INVOKABLE QString reportCaption(bool done) const { return ResultText::reportCaption(done); }
    Q_INVOKABLE QString reportTitle(const QString &title) const { return ResultText::reportTitle(title); }
    Q_INVOKABLE QString reportCounts(qint64 cards, qint64 files) const { return ResultText::reportCounts(cards, files); }
    // Whether the application's resources hold that image.
    Q_INVOKABLE bool hasImage(const QString &name) const;
};
