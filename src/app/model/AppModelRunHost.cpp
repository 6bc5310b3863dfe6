// The runs' view of the model: the cards and drives, the project book, the proxies, the
// backups and the alert they read or ask for, and what else follows a run's conditions.
#include "AppModelParts.h"

#include "HistoryStore.h"
#include "account/CloudSync.h"
#include "backups/Backups.h"
#include "proxies/ProxyBatches.h"
#include "settings/CopySettings.h"
#include "sources/CardDetection.h"
#include "platform/FolderKey.h"

#include <QDir>

Runs *AppModel::Parts::makeRuns()
{
    Runs::Host host;
    host.alert = [this](const QString &text) { app.setAlert(text); };
    host.quitting = [this] { return m_quitting; };
    host.sources = [this]() -> const std::vector<SourceItem> & { return m_sourcesPart->items(); };
    host.destinations = [this]() -> const std::vector<QUrl> & { return m_sourcesPart->destinations(); };
    host.sourceStats = [this]() -> const std::map<QUuid, SourceStats> & { return m_sourcesPart->sourceStats(); };
    host.volumes = [this]() -> const std::vector<VolumeInfo> & { return m_sourcesPart->volumes(); };
    host.cardScanned = [this](const QString &folder) { return m_sourcesPart->cardScans().contains(folderKey(folder)); };
    host.cancelAutomaticStart = [this] { m_sourcesPart->cancelAutomaticStart(); };
    host.isVolume = [this](const QUrl &url) { return m_sourcesPart->isVolume(url); };
    host.eject = [this](const QUrl &volume) { m_sourcesPart->eject(volume); };
    host.refreshVolumes = [this](bool allowAutoStart) { m_sourcesPart->requestVolumes(allowAutoStart); };
    host.copyTargets = [this](const std::vector<QUrl> &destinations, const QString &project,
                              BackupFolderStructure structure) {
        ProjectBook::CopyPlan plan = m_projects->copyPlan(destinations, project, structure);
        return Runs::CopyTargets{std::move(plan.destinations), plan.includeProject};
    };
    host.recordProjectRun = [this](const QString &project, const CopyPreferences &preferences) {
        m_projects->recordProjectRun(project, preferences);
    };
    host.recordsSaved = [this] {
        if (m_cloudSync)
            m_cloudSync->schedule(CloudSync::Trigger::recordsChanged, *m_syncHost);
    };
    host.thumbnailsDir = [this] { return QDir(m_store->dir()).filePath(QStringLiteral("Thumbnails")); };
    host.proxyOutput = [this] { return m_proxies->output(); };
    host.followWithProxies = [this](const std::vector<std::reference_wrapper<const CardRecord>> &copied,
                                    const std::optional<ProxyPreset> &preset, const QString &project) {
        m_proxies->prepareFollowUp(copied, preset, project);
    };
    host.fileCopy = [this](const CardRecord &copy, const QUuid &updating,
                           std::function<void(std::optional<QString> failure)> filed) {
        m_backups->fileCopy(copy, updating, std::move(filed));
    };
    return new Runs(std::move(host), *m_copySettings, *m_cardHistory, &app);
}

void AppModel::Parts::wireRuns()
{
    // The cards, drives and projects the start blocker reads announce it again.
    for (auto signal : {&Sources::sourcesChanged, &Sources::destinationsChanged, &Sources::cardScansChanged})
        QObject::connect(m_sourcesPart, signal, m_runs, &Runs::startBlockerChanged);
    QObject::connect(m_projects, &ProjectBook::projectBookChanged, m_runs, &Runs::startBlockerChanged);
    // The tiles' backup folders read what the blocker reads (drives, project, structure, the
    // date) and the file system, looked at again each minute and after a run.
    for (auto signal : {&Runs::startBlockerChanged, &Runs::minutePassed})
        QObject::connect(m_runs, signal, m_sourcesPart, &Sources::refreshItems);
    QObject::connect(m_runs, &Runs::runChanged, m_sourcesPart, [this] {
        if (!m_runs->isRunning())
            m_sourcesPart->refreshItems();
    });
    // A countdown ends as soon as its card or its drives leave, or anything else casts doubt.
    const auto checkCountdown = [this] {
        const auto &countdown = m_sourcesPart->countdown();
        if (countdown && !m_sourcesPart->automaticCopy(countdown->source.url.toLocalFile()))
            m_sourcesPart->cancelAutomaticStart();
    };
    for (auto signal : {&Sources::detectedCardsChanged, &Sources::volumesChanged})
        QObject::connect(m_sourcesPart, signal, &app, checkCountdown);
    QObject::connect(&app, &AppModel::alertChanged, &app, checkCountdown);
    QObject::connect(m_cardHistory, &CardHistory::reportChanged, &app, checkCountdown);
}

void AppModel::setUpdater(QObject *updater)
{
    m_parts->m_updater = updater;
    m_parts->m_runs->setUpdater(updater);
}

bool AppModel::Parts::updaterWorking() const
{
    return m_runs->updaterWorking();
}
