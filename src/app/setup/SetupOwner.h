#pragma once
// The one owner of the set-up's state: the sources keep its cards and destinations, the copy
// settings its project and choices, and every change of the set-up as a whole goes through here.
// A copy reads the set-up through it too.
#include "setup/RunSources.h"
#include "setup/SetupState.h"

class CopyChoices;
class SetupChoices;
class Sources;

class SetupOwner final : public SetupState, public RunSources {
public:
    // All outlive this object; the copy settings are read through choices, changed through setup.
    SetupOwner(Sources &sources, const CopyChoices &choices, SetupChoices &setup);

    const std::vector<SourceItem> &items() const override;
    const std::vector<QUrl> &destinations() const override;
    const QSet<QString> &dismissedProjectFolders() const override;
    QString projectName() const override;

    void keepHandedInSources() override;
    void openProject(const Opening &opening) override;
    void takeChoices(const ProjectChoices &choices) override;
    void setDestinations(std::vector<QUrl> folders) override;
    void addNewDestination(const QUrl &folder, std::function<void(bool added)> then = {}) override;

    const std::vector<VolumeInfo> &volumes() const override;
    const std::map<QUuid, SourceStats> &sourceStats() const override;
    const QHash<QString, CardScan> &cardScans() const override;
    QVariantMap room() const override;
    bool asksDrivesOffThread() const override;
    bool isVolume(const QUrl &url) const override;
    void keepUncopied(const QSet<QString> &copiedFolders) override;
    void cancelAutomaticStart() override;
    void eject(const QUrl &volume) override;
    void requestVolumes(bool allowAutoStart) override;

private:
    Sources &m_sources;
    const CopyChoices &m_choices;
    SetupChoices &m_settings;
};
