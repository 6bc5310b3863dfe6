/*
 * Turns the outcome of a run into headings, card notes, eject lists, tick points and animation
 * delays. The ResultText functions work on plain values, a CardRecord or a RunState; the one thing
 * remembered between calls is the set of ids in claimSplash. The wording of reasons comes from
 * Verdicts, which title and subtitle, manifestError and cardError build around or pass on. The
 * ResultRules methods at the end unpack QVariant input, call the ResultText function that does the
 * work and pack its answer into lists and maps QML can read.
 */
#include "ResultRules.h"

#include <QMetaObject>
#include <QSet>
#include <QUrl>
#include <QVariantMap>

#include <algorithm>
#include <cerrno>
#include <cmath>

#include "PlatformFiles.h"
#include "Verdicts.h"
#include "runs/RunState.h"
#include "ui/Res.h"

namespace ResultText {

QString title(bool redistribution, bool allGood, int cardCount, bool onlyUnsaved)
{
    // Tested before the general failure text, so verified cards whose records are unsaved do not
    // get the warning against formatting.
    if (!allGood && onlyUnsaved && !redistribution)
        return QStringLiteral("文件已通过校验，记录未保存");
    if (redistribution)
        return allGood ? QStringLiteral("新备份已通过校验") : QStringLiteral("再拷一份未完成");
    if (!allGood)
        return QStringLiteral("先别格式化素材卡");
    return cardCount == 1 ? QStringLiteral("这张卡可以安全交还了") : QStringLiteral("这批卡可以安全交还了");
}

QString subtitle(bool redistribution, bool allGood, bool onlyUnsaved, const QString &unsavedWhy)
{
    // The same condition as in title, so heading and subtitle speak of the same case. The full
    // stop is added here, so unsavedWhy must come without one.
    if (!allGood && onlyUnsaved && !redistribution)
        return QStringLiteral("每个文件都已从目的地回读，并和源卡的 xxHash64 比对一致；")
            + (unsavedWhy.isEmpty() ? Verdicts::sentence(Verdicts::Reason::recordNotSaved) : unsavedWhy) + QStringLiteral("。");
    if (redistribution)
        return allGood ? QStringLiteral("新备份的文件已回读，xxHash64 均与原记录一致。")
                       : QStringLiteral("请查看下方原因。处理后可选同一位置重试。");
    return allGood ? QStringLiteral("每个文件都已从目的地回读，并和源卡的 xxHash64 比对一致。")
                   : QStringLiteral("有素材卡未完成校验。处理下面的问题后，备份到同一文件夹可以续拷。");
}

QStringList ejectable(bool redistribution, const std::vector<EjectCandidate> &records,
                      const std::function<bool(const QString &)> &isVolume)
{
    QStringList out;
    if (redistribution)
        return out;
    // isVolume is asked last, and just for successful records with a path. It must hold a
    // callable, since calling an empty std::function throws.
    for (const EjectCandidate &r : records)
        if (r.success && !r.sourcePath.isEmpty() && isVolume(r.sourcePath))
            out << r.sourcePath;
    return out;
}

QString manifestError(const QString &cardName, const std::optional<QStringList> &manifestErrors)
{
    // A full drive is recognised by its text: an error counts when it ends with the system's
    // wording for ENOSPC, so that wording has to stay last in each error.
    const QString full = systemErrorText(ENOSPC);
    const auto forSpace = [&full](const QString &why) { return why.endsWith(full); };
    const QString sentence = Verdicts::sentence(Verdicts::Reason::manifestNotWritten);
    // The test for an absent list comes first because the others dereference it. One error with
    // another cause is enough to list them all, the full drives included.
    if (!manifestErrors || manifestErrors->isEmpty() || std::all_of(manifestErrors->begin(), manifestErrors->end(), forSpace))
        return cardName + QStringLiteral("：") + sentence + QStringLiteral("，请检查硬盘剩余空间。");
    return cardName + QStringLiteral("：") + sentence + QStringLiteral("：") + manifestErrors->join(QStringLiteral("；"))
        + QStringLiteral("。");
}

std::optional<QString> cardError(const CardRecord &record)
{
    // Every reason, in the one order and the one wording the rows and the report use.
    const QString note = Verdicts::note(record.cardName, record);
    if (note.isEmpty())
        return std::nullopt;
    return note;
}


QString notificationBody(const RunState &run, const QString &project)
{
    // The card count takes in failed cards too, and the bytes fall back to estimates for cards not
    // yet scanned.
    QString body = project + QStringLiteral(" · ") + QString::number(run.cards.size()) + QStringLiteral(" 张卡 · ")
        + Fmt::bytes(run.totalBytes());
    if (!run.allGood())
        for (const QString &note : run.errors())
            body += QLatin1Char('\n') + note;
    return body;
}

QString ejectLabel(int volumes)
{
    if (volumes <= 0)
        return {};
    return volumes == 1 ? QStringLiteral("弹出素材卡") : QStringLiteral("弹出 %1 张卡").arg(volumes);
}

// The clamp keeps long lists from rising in ever later: index 3 waits 0.66 s, index 6 and beyond
// 0.87 s, and a negative index counts as 0.
double rowDelay(int index) { return 0.45 + 0.07 * std::min(std::max(index, 0), 6); }

std::array<QPointF, 3> checkMark(const QRectF &r)
{
    // y grows downwards, so the middle point at the bottom edge is the tick's low corner. A 100 ×
    // 100 rectangle at the origin gives (0, 55), (37, 100), (100, 0).
    return {QPointF(r.left(), r.top() + 0.55 * r.height()), QPointF(r.left() + 0.37 * r.width(), r.bottom()),
            QPointF(r.right(), r.top())};
}

std::vector<QPointF> checkMarkTrimmed(const QRectF &rect, double trim)
{
    const std::array<QPointF, 3> p = checkMark(rect);
    const auto length = [](QPointF a, QPointF b) { return std::hypot(b.x() - a.x(), b.y() - a.y()); };
    const double first = length(p[0], p[1]), total = first + length(p[1], p[2]);
    // std::clamp would let NaN through, so a trim that is not finite becomes 0 and leaves the
    // start point alone.
    double along = std::clamp(std::isfinite(trim) ? trim : 0.0, 0.0, 1.0) * total;
    std::vector<QPointF> out{p[0]};
    // Walks the two strokes, spending the length still to draw. In a 100 × 100 rectangle they
    // measure about 58.3 and 118.2; trim 0.5 gives 88.2, so the first is drawn whole and the
    // remaining 30.0 ends the second near (53, 74.6).
    for (int i = 0; i < 2 && along > 0; ++i) {
        const double segment = length(p[i], p[i + 1]);
        const double t = segment > 0 ? std::min(along / segment, 1.0) : 1.0;
        out.push_back(p[i] + (p[i + 1] - p[i]) * t);
        along -= segment;
    }
    return out;
}

bool claimSplash(const QString &firstRecordId)
{
    // Read and written on the main thread only.
    static QSet<QString> splashed;
    // A run without a first record has an empty id and gets no splash.
    if (firstRecordId.isEmpty() || splashed.contains(firstRecordId))
        return false;
    splashed.insert(firstRecordId);
    return true;
}

std::vector<ReportBar> reportBars()
{
    std::vector<ReportBar> bars{{0.62, 9, 0, 0.75}};
    // The three bars of a row share its index and so start growing together. With the title bar
    // that makes 25 bars; rows 3 and 6 have the shorter first text bar, and the second alternates
    // between 0.62 and 0.5.
    for (int i = 1; i <= 8; ++i) {
        bars.push_back({1.0, 22, i, 0.16});
        bars.push_back({i % 3 == 0 ? 0.7 : 0.92, 4, i, 0.42});
        bars.push_back({i % 2 == 1 ? 0.62 : 0.5, 4, i, 0.20});
    }
    return bars;
}

// Unlike rowDelay this has no cap: the title bar starts at 0.3 s and row 8 at 1.18 s.
double reportBarDelay(int index) { return 0.3 + 0.11 * index; }

QString reportCaption(bool done) { return done ? QStringLiteral("已生成，正在打开") : QStringLiteral("正在生成报告…"); }

QString reportTitle(const QString &title) { return title.isEmpty() ? QStringLiteral("未命名项目") : title; }

QString reportCounts(qint64 cards, qint64 files)
{
    return QStringLiteral("%1 张卡 · %2 个文件").arg(cards).arg(files);
}

} // namespace ResultText

QStringList ResultRules::ejectable(bool redistribution, const QVariant &records,
                                   const std::function<bool(const QUrl &)> &isVolume) const
{
    std::vector<ResultText::EjectCandidate> candidates;
    for (const QVariant &r : records.toList()) {
        const QVariantMap m = r.toMap();
        // A missing key, or an entry that is no map, yields an empty path and false, which the
        // filter then drops.
        candidates.push_back({m.value(QStringLiteral("sourcePath")).toString(), m.value(QStringLiteral("success")).toBool()});
    }
    // Bridges the path-based filter to the URL-based test, and answers false for an empty isVolume
    // instead of calling it.
    const QStringList paths = ResultText::ejectable(redistribution, candidates, [&isVolume](const QString &path) {
        return isVolume && isVolume(QUrl::fromLocalFile(path));
    });
    QStringList urls;
    for (const QString &p : paths)
        urls << QUrl::fromLocalFile(p).toString();
    return urls;
}

QVariantList ResultRules::checkMark(double width, double height, double trim) const
{
    QVariantList out;
    // Each entry is one QPointF, relative to the item's own origin; a full tick gives three
    // entries.
    for (const QPointF &p : ResultText::checkMarkTrimmed(QRectF(0, 0, width, height), trim))
        out << QVariant::fromValue(p);
    return out;
}

QVariantList ResultRules::reportBars() const
{
    QVariantList out;
    for (const ResultText::ReportBar &b : ResultText::reportBars())
        out << QVariantMap{{QStringLiteral("fraction"), b.fraction},
                           {QStringLiteral("height"), b.height},
                           {QStringLiteral("index"), b.index},
                           {QStringLiteral("opacity"), b.opacity}};
    return out;
}

bool ResultRules::hasImage(const QString &name) const { return Res::image(name).has_value(); }
