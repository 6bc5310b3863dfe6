/*
 * Adds up what a batch still has to write and holds it against the free space of each volume.
 * walkCards() or listedFiles() supplies a card's file list, cardNeed() sets it against one backup
 * folder, batchNeed() sums over the cards, and refusals() merges destinations by volume before the
 * engine judges them. Backups are matched to destinations by index, so both lists must share one
 * order. cardNeed(), freeSpace() and walkCards() look at the drives, so they can block.
 */
#include "RoomRule.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <algorithm>

#include "platform/DriveAsk.h"

namespace RoomRule {

OffloadEngine::SpaceNeed cardNeed(const Card &card, qsizetype destination)
{
    // A card with no backup folder at this index adds nothing to the destination.
    if (destination >= card.backups.size())
        return {};
    if (!card.walk)
        return card.whole;
    const QString &backup = card.backups[destination];
    // With no backup folder there yet, nothing can be in place: each file counts at its full size,
    // and each file and listed folder takes one inode.
    if (!QFileInfo(backup).isDir()) {
        OffloadEngine::SpaceNeed all{0, 0, 1};
        for (const OffloadEngine::Item &item : card.walk->files)
            all.bytes += item.size;
        all.inodes = int64_t(card.walk->files.size()) + card.walk->dirs.size();
        return all;
    }
    return OffloadEngine::spaceNeeded(*card.walk, backup);
}

OffloadEngine::SpaceNeed batchNeed(const std::vector<Card> &cards, qsizetype destination)
{
    OffloadEngine::SpaceNeed need;
    for (const Card &card : cards)
        need += cardNeed(card, destination);
    return need;
}

std::vector<QString> refusals(const std::vector<std::optional<Destination>> &destinations)
{
    std::vector<std::pair<OffloadEngine::FreeSpace, OffloadEngine::SpaceNeed>> byVolume;
    std::vector<std::optional<size_t>> volumeOf;
    for (const std::optional<Destination> &d : destinations) {
        if (!d) {
            volumeOf.push_back(std::nullopt);
            continue;
        }
        // Two destinations on one volume draw on the same free space. With needs of 60 and 50 GB
        // and 100 GB free, each would fit alone, but together they need 110, so both get the
        // refusal.
        auto it = std::find_if(byVolume.begin(), byVolume.end(),
                               [&](const auto &v) { return v.first.volume == d->space.volume; });
        if (it == byVolume.end())
            it = byVolume.insert(byVolume.end(), {d->space, {}});
        it->second += d->need;
        // An index rather than an iterator, as a later insert may move the vector's entries.
        volumeOf.push_back(size_t(it - byVolume.begin()));
    }
    std::vector<QString> out;
    for (const std::optional<size_t> &v : volumeOf)
        out.push_back(v ? OffloadEngine::spaceRefusal(byVolume[*v].first.volume, byVolume[*v].second, byVolume[*v].first)
                        : QString());
    return out;
}

OffloadEngine::FreeSpace freeSpace(const QString &destination)
{
    QString existing = QDir::cleanPath(destination);
    while (!QFileInfo::exists(existing) && existing != QStringLiteral("/") && !existing.isEmpty())
        existing = QFileInfo(existing).path();
    return OffloadEngine::freeSpace(existing);
}

QString batchRefusal(const std::vector<Card> &cards, const QStringList &destinations)
{
    std::vector<std::optional<Destination>> asked;
    for (qsizetype i = 0; i < destinations.size(); ++i)
        asked.push_back(Destination{freeSpace(destinations[i]), batchNeed(cards, i)});
    for (const QString &why : refusals(asked))
        if (!why.isEmpty())
            return why;
    return {};
}

std::shared_ptr<const OffloadEngine::ScanResult> listedFiles(const std::vector<FileRecord> &files)
{
    auto listed = std::make_shared<OffloadEngine::ScanResult>();
    QSet<QString> dirs;
    for (const FileRecord &f : files) {
        listed->files.push_back({f.relPath, f.size, std::nullopt, std::nullopt, {}});
        // Parents before children, as a walk lists them.
        const QStringList parts = f.relPath.split(u'/');
        QString dir;
        // The last part is the file's name and is left out: A/B/c.mov lists A, then A/B; a file at
        // the top lists no folder.
        for (qsizetype k = 0; k + 1 < parts.size(); ++k) {
            dir = k == 0 ? parts[k] : dir + u'/' + parts[k];
            if (!dirs.contains(dir)) {
                dirs.insert(dir);
                listed->dirs << dir;
            }
        }
    }
    return listed;
}

std::vector<size_t> walkCards(std::vector<Card> &cards, const QStringList &roots, int patienceMs)
{
    using Walk = std::shared_ptr<const OffloadEngine::ScanResult>;
    QStringList toWalk;
    std::vector<size_t> walked;
    // walked keeps the card index behind each answer: if only cards 1 and 3 lack a walk,
    // answers[0] belongs to card 1 and answers[1] to card 3.
    for (size_t i = 0; i < cards.size() && qsizetype(i) < roots.size(); ++i)
        if (!cards[i].walk) {
            toWalk << roots[qsizetype(i)];
            walked.push_back(i);
        }
    // Each start walks afresh: a card back from a stall answers the next start at once, whatever
    // an earlier walk still waits for.
    const std::vector<std::optional<Walk>> answers = DriveAsk::each<Walk>(toWalk, [](const QString &root) -> Walk {
        // A failed walk gives null, which is still an answer; a root that does not answer in time
        // leaves its optional empty instead.
        auto walk = OffloadEngine::scan(root);
        return walk ? std::make_shared<const OffloadEngine::ScanResult>(std::move(*walk)) : nullptr;
    }, patienceMs);
    std::vector<size_t> silent;
    for (size_t k = 0; k < walked.size(); ++k) {
        // A silent card stays without a walk, so a caller that ignored the returned list would
        // have it counted by whole.
        if (!answers[k])
            silent.push_back(walked[k]);
        else
            cards[walked[k]].walk = *answers[k];
    }
    return silent;
}

} // namespace RoomRule
