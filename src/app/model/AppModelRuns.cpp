// The runs made and wired: the window, the sources and the settings they read, the summaries
// that go up once a run's records are saved, and what else follows a run's conditions.
#include "AppModelParts.h"

#include "HistoryStore.h"
#include "account/CloudSync.h"
#include "backups/Backups.h"
#include "projects/ProjectBook.h"
#include "proxies/ProxyBatches.h"
#include "settings/CopySettings.h"
#include "setup/AutoStart.h"

#include "update/UpdateOffer.h"

#include <QDir>
#include <QPointer>

Runs *AppModel::Parts::makeRuns()
{
    // An install under way holds back a copy's start; the runs hear of its change from here.
    // They join the front's features once the set-up is made, so they end after it as before.
    QPointer<UpdateOffer> updater(m_updater);
    auto *runs = new Runs(app, *m_sourcesPart, *m_copySettings, *m_cardHistory, *m_projects, *this,
                          QDir(m_store->dir()).filePath(QStringLiteral("Thumbnails")),
                          [updater] { return updater && updater->working(); }, nullptr);
    runs->setThumbnailFolder([store = m_store] { return store->ownThumbsDir(); });
    if (m_updater)
        QObject::connect(m_updater, &UpdateOffer::workingChanged, runs, &Runs::startBlockerChanged);
    QObject::connect(m_cardHistory, &CardHistory::recordsFiled, runs, &Runs::settleFiledCards);
    // The settings the start blocker reads announce it again.
    for (auto signal : {&CopySettings::projectNameChanged, &CopySettings::backupFolderStructureChanged})
        QObject::connect(m_copySettings, signal, runs, &Runs::startBlockerChanged);
    return runs;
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
    // What the automatic start's countdown rests on may have changed.
    for (auto signal : {&Sources::detectedCardsChanged, &Sources::volumesChanged})
        QObject::connect(m_sourcesPart, signal, m_sourcesPart->autoStart(), &AutoStart::recheck);
    QObject::connect(&app, &AppModel::alertChanged, m_sourcesPart->autoStart(), &AutoStart::recheck);
    QObject::connect(m_cardHistory, &CardHistory::reportChanged, m_sourcesPart->autoStart(), &AutoStart::recheck);
}

// The runs are made before the proxies and the backups they hand on to: a call of these before
// those are made is a fault of build()'s order.
std::optional<QString> AppModel::Parts::proxyOutput() const { return made(m_proxies, "the proxy batches")->output(); }

void AppModel::Parts::prepareProxies(const std::vector<std::reference_wrapper<const CardRecord>> &copied,
                                     const std::optional<ProxyPreset> &preset, const QString &project)
{
    made(m_proxies, "the proxy batches")->prepareFollowUp(copied, preset, project);
}

void AppModel::Parts::fileCopy(const CardRecord &copy, const QUuid &updating,
                               std::function<void(std::optional<QString> failure)> filed)
{
    made(m_backups, "the backups")->fileCopy(copy, updating, std::move(filed));
}

bool AppModel::Parts::updaterWorking() const
{
    return m_runs->updaterWorking();
}
