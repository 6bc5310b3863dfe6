// The projects' view of the model: what the book reads of the history, the sources, the
// destinations and the page, and the moves it makes; and the project synchroniser.
#include "AppModelParts.h"

#include "account/AuthStore.h"
#include "account/CloudSync.h"
#include "projects/ProjectSync.h"
#include "platform/SettingsStore.h"
#include "projects/ProjectBook.h"
#include "sources/CardDetection.h"

#include <QDir>

#include <algorithm>

namespace {
QString cleanPath(const QUrl &url) { return QDir::cleanPath(url.toLocalFile()); }
}

void AppModel::Parts::makeProjects()
{
    ProjectBook::Host host;
    host.history = [this]() -> const std::vector<CardRecord> & { return m_cardHistory->records(); };
    host.rows = [this]() -> const HistoryModel * { return m_cardHistory->rows(); };
    host.recordSaved = [this](const QUuid &id) { return m_cardHistory->recordSaved(id); };
    host.syncsWait = [this] { return m_syncHost && m_syncHost->syncsWait(); };
    host.scheduleProjectSync = [this] {
        if (m_projectSync)
            m_projectSync->schedule(*m_syncHost);
    };
    host.resync = [this](const QList<QUuid> &records) {
        if (m_cloudSync)
            m_cloudSync->resync(records, *m_syncHost);
    };
    host.alert = [this](const QString &text) { app.setAlert(text); };
    host.addAlert = [this](const QString &text) { app.addAlert(text); };
    host.folderRefusal = [](const QString &folder) { return backupFolderRefusal(folder); };
    host.running = [this] { return m_runs->isRunning(); };
    host.setupShown = [this] { return m_screen.kind == Screen::Kind::setup; };
    host.sources = [this]() -> const std::vector<SourceItem> & { return m_sourcesPart->items(); };
    host.setSources = [this](std::vector<SourceItem> sources) { m_sourcesPart->setSources(std::move(sources)); };
    host.handedIn = [this](const SourceItem &s) {
        return m_sourcesPart->handedIn(s);
    };
    host.addSource = [this](const QUrl &folder) { m_sourcesPart->addSource(folder); };
    host.beginOffload = [this](const QString &project) { app.beginOffload(project, std::nullopt); };
    host.destinations = [this]() -> const std::vector<QUrl> & { return m_sourcesPart->destinations(); };
    // Added like any other destination; true when it is listed now and was not before.
    host.addDestination = [this](const QUrl &folder) {
        const QString path = cleanPath(folder);
        const auto listed = [&] {
            const std::vector<QUrl> &destinations = m_sourcesPart->destinations();
            return std::any_of(destinations.begin(), destinations.end(),
                               [&](const QUrl &u) { return cleanPath(u) == path; });
        };
        if (listed())
            return false;
        m_sourcesPart->addDestination(folder);
        return listed();
    };
    // Saved and announced like any other change of the list.
    host.setDestinations = [this](std::vector<QUrl> folders) { m_sourcesPart->setDestinations(std::move(folders)); };
    host.dismissed = [this](const QString &path) { return m_sourcesPart->dismissedProjectFolders().contains(path); };
    host.clearDismissed = [this] { m_sourcesPart->clearDismissedProjectFolders(); };
    m_projects = new ProjectBook(std::move(host), *m_copySettings, *m_settings, &app);
}

// ---- Shared projects ----

void AppModel::Parts::makeProjectSync()
{
    // Without a login state (tests of other areas) there is no account to share with.
    if (!m_auth)
        return;
    m_projectSync = new ProjectSync(*m_auth, {}, &app);
    m_projectSync->setHost(m_syncHost.get());
    // A teammate joins or leaves on another computer, which tells this one nothing: while a
    // shared project's page is shown, the projects are read again now and then.
    m_projectPoll = new QTimer(&app);
    m_projectPoll->setInterval(20'000);
    QObject::connect(m_projectPoll, &QTimer::timeout, &app, [this] {
        if (m_auth->confirmedAccountID() && !m_auth->offline())
            m_projectSync->schedule(*m_syncHost);
    });
    const auto follow = [this] {
        const bool shared = m_screen.kind == Screen::Kind::project && [&] {
            const auto p = m_projects->project(m_screen.projectName);
            return p && p->shared();
        }();
        if (shared && !m_projectPoll->isActive())
            m_projectPoll->start();
        else if (!shared)
            m_projectPoll->stop();
    };
    QObject::connect(&app, &AppModel::screenChanged, &app, follow);
    QObject::connect(m_projects, &ProjectBook::projectBookChanged, &app, follow);
}

void AppModel::setProjectPollInterval(int msecs)
{
    if (m_parts->m_projectPoll)
        m_parts->m_projectPoll->setInterval(msecs);
}

QObject *AppModel::projectSyncObject() const
{
    return m_parts->m_projectSync;
}
