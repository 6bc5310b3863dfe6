#pragma once
// The desktop's services the features share: the file manager that shows folders and opens
// files, the folder chooser (the desktop's portal, else ZELK's own sheet the views serve) and
// the ejector. Each is the system's, made on first use, unless a test hands in its own first.
#include <QList>
#include <QObject>

#include <functional>
#include <memory>

#include "FolderChooser.h"

class Ejector;
class FileManager;

class Desktop {
public:
    using Places = std::function<QList<FolderChooser::Place>()>;
    // places: home and every mounted drive, as ZELK's own chooser lists them on its left.
    explicit Desktop(Places places);
    ~Desktop();
    Desktop(const Desktop &) = delete;
    Desktop &operator=(const Desktop &) = delete;

    FileManager &fileManager();
    // The chooser that asks: the portal's dialog, falling back to ZELK's own sheet.
    FolderChooser &folderChooser();
    // ZELK's own chooser, the sheet the views serve, whatever asks the folder questions.
    FolderChooser &ownFolderChooser();
    ViewFolderChooser *ownFolderChooserObject();
    Ejector &ejector();
    QList<FolderChooser::Place> folderPlaces() const { return m_places ? m_places() : QList<FolderChooser::Place>{}; }

    void setFileManager(std::shared_ptr<FileManager> fileManager) { m_fileManager = std::move(fileManager); }
    void setFolderChooser(std::shared_ptr<FolderChooser> chooser) { m_folderChooser = std::move(chooser); }
    void setEjector(std::shared_ptr<Ejector> ejector) { m_ejector = std::move(ejector); }

private:
    Places m_places;
    std::shared_ptr<FileManager> m_fileManager;
    std::shared_ptr<FolderChooser> m_folderChooser;
    std::shared_ptr<ViewFolderChooser> m_viewFolderChooser;
    std::shared_ptr<Ejector> m_ejector;
};
