#pragma once
// The set-up's cards as the automatic start reads them; the sources implement it.
#include <QString>

#include <vector>

#include "platform/VolumeInfo.h"

struct CardRecord;
struct CardScan;

class AutoStartCards {
public:
    // Card-like volumes that are neither a source nor a destination, in list order.
    virtual std::vector<VolumeInfo> waitingCards() const = 0;
    // The finished scan of the card at this cleaned path, if any.
    virtual const CardScan *finishedScan(const QString &path) const = 0;
    // The earlier successful copy of the scanned card, pointing into the history.
    virtual const CardRecord *copiedBefore(const QString &path) const = 0;
    virtual const std::vector<VolumeInfo> &listedVolumes() const = 0;

protected:
    ~AutoStartCards() = default;
};
