/*
 * Each getter builds its service on the first call and keeps it in a shared pointer, so one handed
 * in through a setter beforehand is returned and the default isn't built.
 */
#include "Desktop.h"

#include <QDBusConnection>

#include "Ejector.h"
#include "FileManager.h"
#include "PortalFolderChooser.h"

Desktop::Desktop(Places places) : m_places(std::move(places)) {}

Desktop::~Desktop() = default;

FileManager &Desktop::fileManager()
{
    if (!m_fileManager)
        m_fileManager = std::make_shared<DesktopFileManager>();
    return *m_fileManager;
}

// Makes the sheet at most once; ownFolderChooser() and folderChooser() go through here, so they
// share this one object.
ViewFolderChooser *Desktop::ownFolderChooserObject()
{
    if (!m_viewFolderChooser)
        m_viewFolderChooser = std::make_shared<ViewFolderChooser>();
    return m_viewFolderChooser.get();
}

FolderChooser &Desktop::ownFolderChooser()
{
    ownFolderChooserObject();
    return *m_viewFolderChooser;
}

FolderChooser &Desktop::folderChooser()
{
    if (!m_folderChooser) {
        // The sheet has to exist before either branch, which takes it as the chooser itself or
        // passes it to the portal's chooser.
        ownFolderChooserObject();
        // ZELK_FOLDER_CHOOSER=zelk keeps to our own sheet where a desktop's portal misbehaves.
        if (qEnvironmentVariable("ZELK_FOLDER_CHOOSER") == QLatin1String("zelk"))
            m_folderChooser = m_viewFolderChooser;
        else
            m_folderChooser = std::make_shared<PortalFolderChooser>(QDBusConnection::sessionBus(), m_viewFolderChooser);
    }
    return *m_folderChooser;
}

Ejector &Desktop::ejector()
{
    if (!m_ejector)
        m_ejector = std::make_shared<SystemEjector>();
    return *m_ejector;
}
