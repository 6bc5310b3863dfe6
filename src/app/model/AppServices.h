#pragma once
// What the model reaches of the system, each the system's own unless one is given: the volume
// table, the mount news (the model takes the monitor over), where drives mount (a backup folder
// there counts only while its drive is), and how long an inserted card's countdown lasts; and
// what the window's start-up asks of the login, the updater and the synchronisers (none:
// nothing), which outlives the model.
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class MountMonitor;
class StartupServices;
class VolumeProvider;

struct AppServices {
    std::shared_ptr<VolumeProvider> volumes{};
    MountMonitor *mounts = nullptr;
    std::optional<QStringList> mountBases{};
    std::function<int()> autoStartDelayMs{};   // read as each countdown starts
    StartupServices *startup = nullptr;
};
