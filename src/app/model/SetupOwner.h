#pragma once
// The set-up as the front hands it to the features that ask it: the state of the page as the
// project book and a copy reach it, and the copy settings as the set-up page changes them.
#include "projects/SetupState.h"
#include "runs/RunSources.h"
#include "setup/SetupChoices.h"

class CopySettings;
class Sources;

// The one owner of the set-up's state: the sources keep its cards and destinations, the copy
// settings its project and choices, and every change of the set-up as a whole goes through here.
// A copy reads the set-up through it too.
class SetupOwner final : public SetupState, public RunSources {
public:
    // Both outlive this object.
    SetupOwner(Sources &sources, CopySettings &settings);
    // Made before the sources: the project book and the runs, which the sources ask, are made
    // first and take this; it holds the sources once they are made. A call before that is a
    // fault of the front's order.
    explicit SetupOwner(CopySettings &settings);
    void hold(Sources &sources);

    const std::vector<SourceItem> &items() const override;
    const std::vector<QUrl> &destinations() const override;
    const QSet<QString> &dismissedProjectFolders() const override;
    QString projectName() const override;
    QString silenceOf(const QString &folder) const override;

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
    Sources &sources() const;

    Sources *m_sources = nullptr;
    CopySettings &m_settings;
};

// The copy settings the set-up page changes: the project and the choices a copy opens with.
class SetupSettings final : public SetupChoices {
public:
    explicit SetupSettings(CopySettings &settings) : m_settings(settings) {}

    void setProjectName(const QString &name) override;
    void setStrict(bool on) override;
    void setBackupFolderStructure(BackupFolderStructure layout) override;
    void setSetupProxy(const ProxyChoice &choice) override;
    ProxyChoice proxyChoice(const QString &projectName) const override;

private:
    CopySettings &m_settings;
};
