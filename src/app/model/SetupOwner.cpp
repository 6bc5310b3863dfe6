/*
 * Hands calls about the set-up on to the sources or the copy settings; only opening a project and
 * keeping the handed-in cards take several steps here. The sources are reached through sources(),
 * which stops the program while none are held. An object made from the settings alone therefore
 * needs hold() before any call but projectName() and takeChoices().
 */
#include "SetupOwner.h"

#include "BuildOrder.h"

#include "settings/CopySettings.h"
#include "setup/Sources.h"

SetupOwner::SetupOwner(Sources &sources, CopySettings &settings) : m_sources(&sources), m_settings(settings) {}
SetupOwner::SetupOwner(CopySettings &settings) : m_settings(settings) {}
void SetupOwner::hold(Sources &sources) { m_sources = &sources; }
// The other methods come through here rather than use the pointer, so a call made too early ends
// with a message naming the sources instead of a null dereference.
Sources &SetupOwner::sources() const { return *made(m_sources, "the set-up's sources"); }

// This and the other references returned below are to the sources' own data, so a caller must not
// keep them across a change of the set-up.
const std::vector<SourceItem> &SetupOwner::items() const { return sources().items(); }
const std::vector<QUrl> &SetupOwner::destinations() const { return sources().destinations(); }
const QSet<QString> &SetupOwner::dismissedProjectFolders() const { return sources().dismissedProjectFolders(); }
QString SetupOwner::projectName() const { return m_settings.projectName(); }

// Gathers the items to keep first and then replaces the list in one call, because items() is the
// live list and must not change while the loop walks it.
void SetupOwner::keepHandedInSources()
{
    Sources &listed = sources();
    std::vector<SourceItem> handedIn;
    for (const SourceItem &s : listed.items())
        if (listed.handedIn(s))
            handedIn.push_back(s);
    listed.setSources(std::move(handedIn));
}

// Replaces the project name, choices and destinations, but only adds cards: those already listed
// are not taken off here.
void SetupOwner::openProject(const Opening &opening)
{
    m_settings.setProjectName(opening.project);
    takeChoices(opening.choices);
    Sources &listed = sources();
    // Folders dismissed before must not stay dismissed in the project now opened.
    listed.clearDismissedProjectFolders();
    listed.setDestinations(opening.destinations);
    for (const QUrl &card : opening.cards)
        listed.addSource(card);
}

void SetupOwner::takeChoices(const ProjectChoices &choices)
{
    // A short-lived adapter is enough: it holds only a reference, so what the choices write lands
    // in m_settings and outlasts it.
    SetupSettings setup(m_settings);
    choices.applyTo(setup);
}

void SetupOwner::setDestinations(std::vector<QUrl> folders) { sources().setDestinations(std::move(folders)); }

void SetupOwner::addNewDestination(const QUrl &folder, std::function<void(bool added)> then)
{
    sources().addNewDestination(folder, std::move(then));
}

QString SetupOwner::silenceOf(const QString &folder) const { return sources().silenceOf(folder); }

const std::vector<VolumeInfo> &SetupOwner::volumes() const { return sources().volumes(); }
const std::map<QUuid, SourceStats> &SetupOwner::sourceStats() const { return sources().sourceStats(); }
const QHash<QString, CardScan> &SetupOwner::cardScans() const { return sources().cardScans(); }
QVariantMap SetupOwner::room() const { return sources().room(); }
bool SetupOwner::asksDrivesOffThread() const { return sources().asksDrivesOffThread(); }
bool SetupOwner::isVolume(const QUrl &url) const { return sources().isVolume(url); }
void SetupOwner::keepUncopied(const QSet<QString> &copiedFolders) { sources().keepUncopied(copiedFolders); }
void SetupOwner::cancelAutomaticStart() { sources().cancelAutomaticStart(); }
void SetupOwner::eject(const QUrl &volume) { sources().eject(volume); }
void SetupOwner::requestVolumes(bool allowAutoStart) { sources().requestVolumes(allowAutoStart); }

void SetupSettings::setProjectName(const QString &name) { m_settings.setProjectName(name); }
void SetupSettings::setStrict(bool on) { m_settings.setStrict(on); }
void SetupSettings::setBackupFolderStructure(BackupFolderStructure layout) { m_settings.setBackupFolderStructure(layout); }
void SetupSettings::setSetupProxy(const ProxyChoice &choice) { m_settings.setSetupProxy(choice); }
ProxyChoice SetupSettings::proxyChoice(const QString &projectName) const { return m_settings.proxyChoice(projectName); }
