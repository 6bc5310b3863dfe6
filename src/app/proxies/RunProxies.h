#pragma once
// The proxy batches as a run sees them: the folder the card under way writes to, and the batch
// armed after a copy. The proxy batches implement it.
#include <QString>

#include <functional>
#include <optional>
#include <vector>

#include "Models.h"

class RunProxies {
public:
    // The output folder of the card under way; a run never overlaps it.
    virtual const std::optional<QString> &output() const = 0;
    // The batch armed after a copy of these records: counts down unless a report is drawn, then
    // starts.
    virtual void prepareFollowUp(const std::vector<std::reference_wrapper<const CardRecord>> &copied,
                                 const std::optional<ProxyPreset> &preset, const QString &project) = 0;

protected:
    ~RunProxies() = default;
};
