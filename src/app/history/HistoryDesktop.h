#pragma once
// The desktop the history shows its folders and reports with: the file browser, and ZELK's
// own folder chooser, which asks where a report goes when no portal does.
class FileManager;
class FolderChooser;

class HistoryDesktop {
public:
    virtual FileManager &fileManager() = 0;
    virtual FolderChooser &ownFolderChooser() = 0;

protected:
    ~HistoryDesktop() = default;
};
