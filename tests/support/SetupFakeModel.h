#pragma once
// The stand-in model of the set-up page's tests: the sources, drives, volumes and project
// book as plain lists the test writes, the folder chooser answering from a list, and every
// addition recorded.
#include "FakeAppModel.h"

#include <QDateTime>
#include <QUrl>
#include <QVariantMap>

class SetupFakeModel;

// App.sources of the set-up page's tests: the model's lists, and its recorded operations.
class SetupFakeSources : public FakeSources {
    Q_OBJECT
    Q_PROPERTY(qint64 totalSourceBytes READ totalSourceBytes NOTIFY sourcesChanged)

public:
    SetupFakeSources(SetupFakeModel &model, SettingsStore &settings);
    QVariantList itemRows() const override;
    QVariantList destinationRows() const override;
    QVariantList volumeRows() const override;
    void setVolumes(const QVariantList &v);
    QVariantList detectedCards() const override;
    // { source, record: { shortDate, projectName } }.
    QVariantList duplicateSources() const override;
    qint64 totalSourceBytes() const;
    Q_INVOKABLE void addSource(const QUrl &folder);
    Q_INVOKABLE void addDestination(const QUrl &folder);
    Q_INVOKABLE void removeDestination(const QVariant &url);
    Q_INVOKABLE void pickFolder(const QString &prompt, bool multiple, bool canCreate, const QJSValue &then,
                                const QUrl &start = {}, const QUrl &stayOn = {});

private:
    SetupFakeModel &m_setup;
};

class SetupFakeModel : public FakeAppModel {
    Q_OBJECT


private:
    QVariantList m_setupSources, m_destinations, m_volumes;
    QVariantList m_duplicateSources;
    qint64 m_fakeTotalSourceBytes = 0;

public:
    // Every write of the set-up page's proxy choice is counted.
    SetupFakeModel(AuthStore *auth, std::shared_ptr<HistoryStore> store, SettingsStore *settings,
                   AppServices services = {}, QObject *parent = nullptr)
        : FakeAppModel(auth, std::move(store), settings, nullptr, std::move(services), parent)
    {
        connect(this->settings(), &CopySettings::setupProxyChanged, this, [this] { ++setupProxyWrites; });
        delete sourcesFake;
        sourcesFake = setupSources = new SetupFakeSources(*this, *settings);
        // The page's blocker is the test's alone, and its start button is counted.
        runsFake->blocker = QString();
        runsFake->onStart = [this] { ++startCalls; };
    }
    SetupFakeSources *setupSources = nullptr;

    // ---- Set-up panes ----
    // Sources are { id, url, cardName }, volumes { url, name, total, free, removable, readOnly,
    // cardLike }, destinations paths; projects { name, drives: [{ volume, folder }] }, each
    // drive folder missing when no volume of that name is listed. The chooser answers with
    // pickAnswer and records its prompts and start folders; each addition is recorded too.
    QVariantList setupSourceList() const { return m_setupSources; }
    QVariantList destinations() const { return m_destinations; }
    QVariantList volumes() const { return m_volumes; }
    void setVolumes(const QVariantList &v);
    QVariantList detectedCards() const;
    void addSource(const QUrl &folder);
    void addDestination(const QUrl &folder);
    void removeDestination(const QUrl &folder);
    // The page's sources all gone at once, as at the end of a run.
    void clearSources();
    void addExistingProjectFolder(const QUrl &folder) override;
    void addProjectFolder(const QUrl &volume) override;
    void pickFolder(const QString &prompt, bool multiple, bool canCreate, const QJSValue &then,
                    const QUrl &start = {}, const QUrl &stayOn = {});
    QVariant project(const QVariant &named) const override;
    QVariantList missingDrives(const QVariant &project) const override;
    // Answered by the projects' projectFolderChecked, after the call returns.
    void checkProjectFolder(const QUrl &volume) override;
    QList<QUrl> pickAnswer;
    QStringList pickPrompts, pickStarts, pickStays;   // pickStays: the drive each ask must stay on
    QStringList recordedFolders;   // "volume|folder" recorded in the project book
    QList<QUrl> addSourceCalls, addExistingCalls;

    // ---- Set-up page ----
    // The model's own choice, { enabled, preset }.
    QVariantMap fakeSetupProxy() const { return settings()->setupProxyValue(); }
    void setFakeSetupProxy(const QVariantMap &p) { settings()->setSetupProxyValue(p); }
    QVariantList duplicateSources() const { return m_duplicateSources; }
    void setDuplicateSources(const QVariantList &d)
    {
        m_duplicateSources = d;
        Q_EMIT setupSources->duplicateSourcesChanged();
    }
    qint64 fakeTotalSourceBytes() const { return m_fakeTotalSourceBytes; }
    void setFakeTotalSourceBytes(qint64 bytes)
    {
        m_fakeTotalSourceBytes = bytes;
        Q_EMIT setupSources->sourcesChanged();
    }
    void setBlocker(const QString &reason) { runsFake->setBlocker(reason); }
    int startCalls = 0;
    int setupProxyWrites = 0;

};
