/*
 * Computes what a run shows from the state of its cards: stage texts, rates, fractions and time
 * left. CardRunState::take stores each progress report of the engine, and the other methods derive
 * their answers from it on every call. CardRunState answers for one card; RunState combines the
 * cards, weighting fractions by work and spreading queued cards over parallel lanes. A file count
 * of at least 1 marks a scanned card, whose real totals then replace its estimate.
 */
#include "RunState.h"

#include <algorithm>
#include <numeric>

using Status = CardRunState::Status;
using Phase = OffloadEngine::Phase;

QString CardRunState::stage() const
{
    // Neither switch has a default, so the compiler can warn about an enumerator without a text;
    // the last return covers such a value.
    switch (status) {
    case Status::queued: return QStringLiteral("排队中");
    case Status::running:
        switch (progress.phase) {
        case Phase::scanning: return QStringLiteral("扫描素材卡…");
        case Phase::copying: return QStringLiteral("拷贝并校验");
        case Phase::paused: return QStringLiteral("断开等待中…");
        case Phase::finishing: return QStringLiteral("写入哈希清单…");
        }
        break;
    case Status::analyzing: return QStringLiteral("分析素材信息…");
    case Status::completed: return QStringLiteral("已完成 ✓");
    case Status::failed: return QStringLiteral("未通过");
    case Status::cancelled: return QStringLiteral("已取消");
    }
    return {};
}

double CardRunState::speed() const
{
    // The first second of copying says too little about the drives.
    if (status == Status::running && progress.phase == Phase::copying && progress.activeElapsed > 1)
        return double(progress.doneWork) / progress.activeElapsed;
    return 0;
}

std::optional<double> CardRunState::eta() const
{
    // An analyzing card has finished copying, so nothing is left to wait for, in line with its
    // fraction of 1.
    if (status == Status::analyzing)
        return 0.0;
    if (status != Status::running)
        return std::nullopt;
    if (progress.phase == Phase::finishing)
        return 0.0;
    const double s = speed();
    // Scanning and paused cards have no estimate. With 400 of 1000 units done in 4 s the speed is
    // 100 and 6 s remain; the lower bound of 0 covers done work that passes the total.
    if (progress.phase == Phase::copying && progress.activeElapsed > 1 && s > 0)
        return double(std::max<int64_t>(progress.totalWork - progress.doneWork, 0)) / s;
    return std::nullopt;
}

void CardRunState::take(const OffloadEngine::Progress &p)
{
    // A changed total means the held work was measured on another scale. The comparison needs the
    // old progress, so it must come before the assignment.
    if (p.totalWork != progress.totalWork)
        heldWork = 0;
    progress = p;
    // Holds the highest work seen for this total, so fraction does not slip back: 500 and then 450
    // of 1000 stays at 0.5. speed and eta use the reported figure.
    heldWork = std::max(heldWork, p.doneWork);
}

double CardRunState::fraction() const
{
    // A card with a record is over, so it counts as full even when it failed.
    if (record || status == Status::analyzing)
        return 1;
    if (progress.totalWork > 0)
        return std::min(double(std::max(progress.doneWork, heldWork)) / double(progress.totalWork), 1.0);
    if (progress.fileCount > 0)
        return std::min(double(progress.fileIndex) / double(progress.fileCount), 1.0);
    return 0;
}

std::vector<std::reference_wrapper<const CardRecord>> RunState::results() const
{
    std::vector<std::reference_wrapper<const CardRecord>> out;
    // The references point into cards and last only as long as its elements stay in place.
    for (const CardRunState &c : cards)
        if (c.record)
            out.push_back(std::cref(*c.record));
    return out;
}

QStringList RunState::errors() const
{
    QStringList out;
    for (const CardRunState &c : cards)
        if (c.error)
            out << *c.error;
    return out;
}

bool RunState::allGood() const
{
    // True for a run without cards as well, since all_of holds on an empty range.
    return std::all_of(cards.begin(), cards.end(), [](const CardRunState &c) { return c.status == Status::completed; });
}

bool RunState::onlyUnsaved() const
{
    // Needs the first test, or a run with every card completed would match too. A cancelled or
    // still running card makes the answer false.
    return !allGood() && std::all_of(cards.begin(), cards.end(), [](const CardRunState &c) {
        return c.status == Status::completed
            || (c.status == Status::failed && c.recordUnsaved && c.record && c.record->success());
    });
}

int64_t RunState::totalBytes() const
{
    int64_t sum = 0;
    for (const CardRunState &c : cards)
        sum += c.progress.fileCount >= 1 ? c.progress.totalBytes : c.estimatedBytes.value_or(0);
    return sum;
}

double RunState::fraction() const
{
    // A card its engine has not scanned yet weighs its estimate, else the mean of the known.
    double known = 0;
    int knownCount = 0;
    for (const CardRunState &c : cards) {
        if (c.progress.fileCount >= 1) {
            known += double(c.progress.totalWork);
            ++knownCount;
        } else if (c.estimatedBytes) {
            // Multiplied by passes to bring estimated bytes to the same unit as totalWork.
            known += double(*c.estimatedBytes * passes);
            ++knownCount;
        }
    }
    // With cards of 200 and 100 units known, a third unknown one weighs 150; if the first is half
    // done, the run stands at 100 / 450, about 0.22. The lower bound of 1 avoids dividing by zero
    // when nothing is known.
    const double mean = known / std::max(knownCount, 1);
    double total = 0, done = 0, plain = 0;
    for (const CardRunState &c : cards) {
        const double weight = c.progress.fileCount >= 1 ? double(c.progress.totalWork)
                              : c.estimatedBytes      ? double(*c.estimatedBytes * passes)
                                                      : mean;
        total += weight;
        done += c.fraction() * weight;
        plain += c.fraction();
    }
    if (total > 0)
        return done / total;
    // Without any weight each card counts the same, and an empty run gives 0.
    return plain / std::max<double>(double(cards.size()), 1);
}

double RunState::speed() const
{
    double sum = 0;
    for (const CardRunState &c : cards)
        if (c.status == Status::running)
            sum += c.speed();
    return sum;
}

std::optional<double> RunState::eta() const
{
    if (cancelling)
        return std::nullopt;
    std::vector<double> lanes, speeds;
    std::vector<const CardRunState *> queued;
    for (const CardRunState &c : cards) {
        if (c.status == Status::running) {
            const auto e = c.eta();
            // One running card without an estimate leaves the whole run without one.
            if (!e)
                return std::nullopt;
            lanes.push_back(*e);
            // A finishing card holds its lane with 0 s but has no speed, so it must not pull down
            // the mean.
            if (c.speed() > 0)
                speeds.push_back(c.speed());
        } else if (c.status == Status::queued) {
            queued.push_back(&c);
        }
    }
    // The lanes work side by side, so the slowest decides; with none running, nothing remains.
    if (queued.empty())
        return lanes.empty() ? 0.0 : *std::max_element(lanes.begin(), lanes.end());
    if (speeds.empty())
        return std::nullopt;
    const double mean = std::accumulate(speeds.begin(), speeds.end(), 0.0) / double(speeds.size());
    // Lanes standing idle can take a queued card at once, so they join with 0 s.
    while (int(lanes.size()) < parallelism)
        lanes.push_back(0);
    for (const CardRunState *c : queued) {
        if (!c->estimatedBytes || lanes.empty())
            return std::nullopt;
        // Each queued card, in card order, goes to the lane that is free first. With lanes at 10
        // and 30 s and a mean speed of 100, cards of 1500 and 1000 units raise the first lane to
        // 25 and then 35 s, so the run needs 35 s.
        auto lane = std::min_element(lanes.begin(), lanes.end());
        const double work = c->progress.fileCount > 0 ? double(c->progress.totalWork) : double(*c->estimatedBytes * passes);
        *lane += work / mean;
    }
    return *std::max_element(lanes.begin(), lanes.end());
}
