#pragma once
// The desktop the history shows its folders and reports with: the file browser, and ZELK's
// own folder chooser, which asks where a report goes when no portal does, with its places.
#include "platform/FolderChooser.h"

class FileManager;

class HistoryDesktop {
public:
    virtual FileManager &fileManager() = 0;
    virtual FolderChooser &ownFolderChooser() = 0;
    // Home and every mounted drive, as ZELK's own chooser lists them on its left.
    virtual QList<FolderChooser::Place> folderPlaces() const = 0;

protected:
    ~HistoryDesktop() = default;
};
