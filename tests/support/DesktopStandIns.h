#pragma once
// The desktop services a view test hands to the real model's sources, set and read by the
// test: the volumes listed, the folder chooser that answers at once, the file manager asked to
// show or open things.
#include "platform/FileManager.h"
#include "platform/FolderChooser.h"
#include "platform/VolumeProvider.h"

#include <QList>
#include <QUrl>

#include <vector>

struct StandInVolumes : VolumeProvider {
    std::vector<VolumeInfo> list;
    std::vector<VolumeInfo> volumes() override { return list; }
    VolumeCapacity capacity(const QString &) override { return {5, 9}; }
};

// Answers every question at once with `answer` (empty: cancelled) and keeps what was asked.
struct StandInChooser : FolderChooser {
    QList<QUrl> answer;
    QList<Request> asked;
    void choose(const Request &request, Done done) override
    {
        asked << request;
        done(answer);
    }
};

struct StandInFileManager : FileManager {
    QList<QList<QUrl>> revealed;
    QList<QUrl> opened;
    void reveal(const QList<QUrl> &items) override { revealed << items; }
    void open(const QUrl &url) override { opened << url; }
};
