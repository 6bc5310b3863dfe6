#pragma once
// Mounted volumes a test plugs in, none by itself, in place of the system's.
#include "platform/VolumeProvider.h"

#include <QFileInfo>

#include <vector>

// A folder is present when it exists; each volume has 5 of 9 bytes free. Listed on a worker, as
// the system's volumes are, when `offThread`.
struct PluggedVolumes : VolumeProvider {
    explicit PluggedVolumes(bool offThread) : offThread(offThread) {}
    std::vector<VolumeInfo> plugged;
    bool offThread;
    std::vector<VolumeInfo> volumes() override { return plugged; }
    bool listsOffThread() const override { return offThread; }
    VolumeListing list(const QStringList &folders) const override
    {
        VolumeListing listing{plugged, {}, {}, {}};
        for (const QString &folder : folders)
            if (QFileInfo::exists(folder))
                listing.presentFolders.insert(folder);
        return listing;
    }
    VolumeCapacity capacity(const QString &) override { return {5, 9}; }
};
