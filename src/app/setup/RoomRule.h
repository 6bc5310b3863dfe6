#pragma once
// The one room rule of a copy, for the set-up's destination rows and the start alike: what
// every card of the batch still needs on each destination, destinations on one volume added
// up, against that volume's free space with the engine's margin. The start refuses the whole
// batch by it before any card begins; the engine's own check per card stays as the last guard.
#include "OffloadEngine.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

namespace RoomRule {

// One card of the batch: its walk (none when it could not be walked: then its whole counts
// stand, as if nothing were in place) and its backup folder under each destination, in order.
struct Card {
    std::shared_ptr<const OffloadEngine::ScanResult> walk;
    OffloadEngine::SpaceNeed whole;
    QStringList backups;
};

// What one card still needs in its backup folder under the destination with this index: a
// resume needs only what is missing.
OffloadEngine::SpaceNeed cardNeed(const Card &card, qsizetype destination);

// What a batch needs of one destination, all cards added up.
OffloadEngine::SpaceNeed batchNeed(const std::vector<Card> &cards, qsizetype destination);

// One destination as asked: its volume's free space and what the batch writes into it.
struct Destination {
    OffloadEngine::FreeSpace space;
    OffloadEngine::SpaceNeed need;
};
// Each destination's refusal, empty where its volume takes the batch. Destinations on one
// volume add up and share one margin; a destination not asked (none) counts for nothing.
std::vector<QString> refusals(const std::vector<std::optional<Destination>> &destinations);

// The free space of the volume a destination is on; a folder still to be made counts by the
// nearest folder above it that exists.
OffloadEngine::FreeSpace freeSpace(const QString &destination);

// The start's look, on a thread that may wait for drives: every card of the batch (those
// queued behind the simultaneous ones too) against every destination. The first refusal, or
// empty when the batch fits.
QString batchRefusal(const std::vector<Card> &cards, const QStringList &destinations);

// What a copy once more writes: the files its record lists, by their recorded sizes, and the
// folders they stand in. The backup it copies from is not walked: what else that folder holds
// (notes, proxies, another card) is not copied, so it needs no room.
std::shared_ptr<const OffloadEngine::ScanResult> listedFiles(const std::vector<FileRecord> &files);

// Walks the root of every card that has no walk yet, each on a thread of its own, all within
// patienceMs; on a thread that may wait. The cards whose walk did not end in time, by index:
// they have no count, and nothing may start on the strength of them. A walk that failed leaves
// the card counted by `whole`.
std::vector<size_t> walkCards(std::vector<Card> &cards, const QStringList &roots, int patienceMs);

} // namespace RoomRule
