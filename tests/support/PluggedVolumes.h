#pragma once
// Mounted volumes a test plugs in, none by itself, in place of the system's.
#include "platform/VolumeProvider.h"

#include <QFileInfo>

#include <vector>

// A folder is present when it exists; each volume has 5 of 9 bytes free. Listed on a worker, as
// the system's volumes are, when `offThread`; there the drives a test really mounted below
// `realDrivesUnder` are listed too, as the system lists them (names, UUIDs, silence).
struct PluggedVolumes : VolumeProvider {
    explicit PluggedVolumes(bool offThread) : offThread(offThread) {}
    std::vector<VolumeInfo> plugged;
    bool offThread;
    QString realDrivesUnder;
    std::vector<VolumeInfo> volumes() override { return plugged; }
    bool listsOffThread() const override { return offThread; }
    VolumeListing list(const QStringList &folders) const override
    {
        VolumeListing listing{plugged, {}, {}, {}};
        if (!realDrivesUnder.isEmpty()) {
            const VolumeListing real = SystemVolumeProvider().list(folders);
            for (const VolumeInfo &v : real.volumes)
                if (v.url.startsWith(realDrivesUnder + u'/'))
                    listing.volumes.push_back(v);
            for (auto it = real.uuids.begin(); it != real.uuids.end(); ++it)
                if (it.key().startsWith(realDrivesUnder + u'/'))
                    listing.uuids.insert(it.key(), it.value());
            listing.presentFolders = real.presentFolders;
            return listing;
        }
        for (const QString &folder : folders)
            if (QFileInfo::exists(folder))
                listing.presentFolders.insert(folder);
        return listing;
    }
    VolumeCapacity capacity(const QString &) override { return {5, 9}; }
};
