#pragma once
// What follows a copy, as a run hands it on: the proxy batch armed once a run ends (and the
// folder its proxies go to, which a run must not copy into), and the new backup folder of a
// re-copied card filed with its record.
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>
#include <vector>

#include "Models.h"

class RunFollowUps {
public:
    virtual std::optional<QString> proxyOutput() const = 0;
    virtual void prepareProxies(const std::vector<std::reference_wrapper<const CardRecord>> &copied,
                                const std::optional<ProxyPreset> &preset, const QString &project) = 0;
    virtual void fileCopy(const CardRecord &copy, const QUuid &updating,
                          std::function<void(std::optional<QString> failure)> filed) = 0;

protected:
    ~RunFollowUps() = default;
};
