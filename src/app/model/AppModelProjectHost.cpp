// The projects' view of the model: what the book reads of the history, the sources, the
// destinations and the page, and the moves it makes; and the project synchroniser.
#include "AppModel.h"

#include "account/CloudSync.h"
#include "account/ProjectSync.h"
#include "platform/SettingsStore.h"
#include "projects/ProjectBook.h"
#include "sources/CardDetection.h"

#include <QDir>

#include <algorithm>

namespace {
QString cleanPath(const QUrl &url) { return QDir::cleanPath(url.toLocalFile()); }
}

void AppModel::makeProjects()
{
    ProjectBook::Host host;
    host.history = [this]() -> const std::vector<CardRecord> & { return m_history; };
    host.rows = [this]() -> const HistoryModel * { return m_historyModel; };
    host.recordSaved = [this](const QUuid &id) { return recordSaved(id); };
    host.syncsWait = [this] { return m_syncsWait; };
    host.scheduleProjectSync = [this] {
        if (m_projectSync)
            m_projectSync->schedule(*this);
    };
    host.resync = [this](const QList<QUuid> &records) {
        if (m_cloudSync)
            m_cloudSync->resync(records, *this);
    };
    host.alert = [this](const QString &text) { setAlert(text); };
    host.addAlert = [this](const QString &text) { addAlert(text); };
    host.folderRefusal = [](const QString &folder) { return backupFolderRefusal(folder); };
    host.running = [this] { return isRunning(); };
    host.setupShown = [this] { return m_screen.kind == Screen::Kind::setup; };
    host.sources = [this]() -> const std::vector<SourceItem> & { return m_sources; };
    host.setSources = [this](std::vector<SourceItem> sources) { setSources(std::move(sources)); };
    host.handedIn = [this](const SourceItem &s) {
        return m_handedInSources.contains(standardizedFolder(s.url.toLocalFile()));
    };
    host.addSource = [this](const QUrl &folder) { addSource(folder); };
    host.beginOffload = [this](const QString &project) { beginOffload(project, std::nullopt); };
    host.destinations = [this]() -> const std::vector<QUrl> & { return m_destinations; };
    host.addDestination = [this](const QUrl &folder) { return addDestinationForProject(folder); };
    host.setDestinations = [this](std::vector<QUrl> folders) { setDestinationsForProject(std::move(folders)); };
    host.dismissed = [this](const QString &path) { return m_dismissedProjectFolders.contains(path); };
    host.clearDismissed = [this] { m_dismissedProjectFolders.clear(); };
    m_projects = new ProjectBook(std::move(host), *m_copySettings, *m_settings, this);
}

// ---- Forwarders for the runs, the sources and the synchronisers ----

void AppModel::setProjectBook(std::vector<ZelkProject> book) { m_projects->setProjectBook(std::move(book)); }
const std::vector<ZelkProject> &AppModel::projectBook() const { return m_projects->projectBook(); }
const std::vector<CloudOffload> &AppModel::cloudRecords() const { return m_projects->cloudRecords(); }
void AppModel::setCloudRecords(std::vector<CloudOffload> records) { m_projects->setCloudRecords(std::move(records)); }
const std::map<QUuid, std::vector<CloudOffload>> &AppModel::memberOffloads() const { return m_projects->memberOffloads(); }
void AppModel::setMemberOffloads(std::map<QUuid, std::vector<CloudOffload>> offloads)
{
    m_projects->setMemberOffloads(std::move(offloads));
}
std::optional<QUuid> AppModel::linkedProjectId(const QString &projectName) const
{
    return m_projects->linkedProjectId(projectName);
}
void AppModel::resyncProjectOffloads(const QString &name) { m_projects->resyncProjectOffloads(name); }
std::optional<ZelkProject> AppModel::project(const QString &named) const { return m_projects->project(named); }
std::optional<ZelkProject> AppModel::currentProject() const { return m_projects->currentProject(); }
std::vector<QUrl> AppModel::mountedFolders(const ZelkProject &project) const { return m_projects->mountedFolders(project); }
void AppModel::restoreReturnedProjectFolders() { m_projects->restoreReturnedProjectFolders(); }
void AppModel::forgetShownDriveFolders() { m_projects->forgetShownDriveFolders(); }
AppModel::CopyPlan AppModel::copyPlan(const std::vector<QUrl> &destinations, const QString &project,
                                      BackupFolderStructure structure) const
{
    return m_projects->copyPlan(destinations, project, structure);
}
void AppModel::recordProjectRun(const QString &project, const CopyPreferences &preferences)
{
    m_projects->recordProjectRun(project, preferences);
}

// ---- Destinations as the project part changes them ----

bool AppModel::addDestinationForProject(const QUrl &folder)
{
    const QString path = cleanPath(folder);
    const auto listed = [&] {
        return std::any_of(m_destinations.begin(), m_destinations.end(),
                           [&](const QUrl &u) { return cleanPath(u) == path; });
    };
    if (listed())
        return false;
    addDestination(folder);
    return listed();
}

void AppModel::removeDestinationForProject(const QUrl &folder)
{
    removeDestination(folder);
}

void AppModel::setDestinationsForProject(std::vector<QUrl> folders)
{
    m_destinations = std::move(folders);
    saveDestinations();
    Q_EMIT destinationsChanged();
    Q_EMIT detectedCardsChanged();
}

// ---- Shared projects ----

void AppModel::makeProjectSync()
{
    // Without a login state (tests of other areas) there is no account to share with.
    if (!m_auth)
        return;
    m_projectSync = new ProjectSync(*m_auth, {}, this);
    m_projectSync->setHost(this);
}

QObject *AppModel::projectSyncObject() const
{
    return m_projectSync;
}

std::optional<QString> AppModel::projectsAccount() const
{
    return m_settings->stringValue(ProjectSync::kAccountKey);
}

void AppModel::setProjectsAccount(const QString &accountID)
{
    m_settings->setString(ProjectSync::kAccountKey, accountID);
}
