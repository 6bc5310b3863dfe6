#include "SetupOwner.h"

#include "settings/CopySettings.h"
#include "setup/Sources.h"

SetupOwner::SetupOwner(Sources &sources, CopySettings &settings) : m_sources(sources), m_settings(settings) {}

const std::vector<SourceItem> &SetupOwner::items() const { return m_sources.items(); }
const std::vector<QUrl> &SetupOwner::destinations() const { return m_sources.destinations(); }
const QSet<QString> &SetupOwner::dismissedProjectFolders() const { return m_sources.dismissedProjectFolders(); }
QString SetupOwner::projectName() const { return m_settings.projectName(); }

void SetupOwner::keepHandedInSources()
{
    std::vector<SourceItem> handedIn;
    for (const SourceItem &s : m_sources.items())
        if (m_sources.handedIn(s))
            handedIn.push_back(s);
    m_sources.setSources(std::move(handedIn));
}

void SetupOwner::openProject(const Opening &opening)
{
    m_settings.setProjectName(opening.project);
    takeChoices(opening.choices);
    m_sources.clearDismissedProjectFolders();
    m_sources.setDestinations(opening.destinations);
    for (const QUrl &card : opening.cards)
        m_sources.addSource(card);
}

void SetupOwner::takeChoices(const ProjectChoices &choices)
{
    SetupSettings setup(m_settings);
    choices.applyTo(setup);
}

void SetupOwner::setDestinations(std::vector<QUrl> folders) { m_sources.setDestinations(std::move(folders)); }

void SetupOwner::addNewDestination(const QUrl &folder, std::function<void(bool added)> then)
{
    m_sources.addNewDestination(folder, std::move(then));
}

QString SetupOwner::silenceOf(const QString &folder) const { return m_sources.silenceOf(folder); }

const std::vector<VolumeInfo> &SetupOwner::volumes() const { return m_sources.volumes(); }
const std::map<QUuid, SourceStats> &SetupOwner::sourceStats() const { return m_sources.sourceStats(); }
const QHash<QString, CardScan> &SetupOwner::cardScans() const { return m_sources.cardScans(); }
QVariantMap SetupOwner::room() const { return m_sources.room(); }
bool SetupOwner::asksDrivesOffThread() const { return m_sources.asksDrivesOffThread(); }
bool SetupOwner::isVolume(const QUrl &url) const { return m_sources.isVolume(url); }
void SetupOwner::keepUncopied(const QSet<QString> &copiedFolders) { m_sources.keepUncopied(copiedFolders); }
void SetupOwner::cancelAutomaticStart() { m_sources.cancelAutomaticStart(); }
void SetupOwner::eject(const QUrl &volume) { m_sources.eject(volume); }
void SetupOwner::requestVolumes(bool allowAutoStart) { m_sources.requestVolumes(allowAutoStart); }

void SetupSettings::setProjectName(const QString &name) { m_settings.setProjectName(name); }
void SetupSettings::setStrict(bool on) { m_settings.setStrict(on); }
void SetupSettings::setBackupFolderStructure(BackupFolderStructure layout) { m_settings.setBackupFolderStructure(layout); }
void SetupSettings::setSetupProxy(const ProxyChoice &choice) { m_settings.setSetupProxy(choice); }
ProxyChoice SetupSettings::proxyChoice(const QString &projectName) const { return m_settings.proxyChoice(projectName); }
