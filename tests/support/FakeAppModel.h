#pragma once
// The real AppModel with some feature objects shadowed by stand-ins the test sets directly (same
// names, types and NOTIFY signals; the views' `App.<name>` uses are checked against both, and a
// feature singleton such as `Proxies` is the same property, so it gives the stand-in too), for
// states the real objects reach only through a long real process or a server:
// - App.proxies (FakeProxyBatches): batches and jobs part-way, which take real conversions;
// - App.runs (FakeRuns): the run shown, a FakeRun at any point of a copy;
// - App.history (FakeHistory): exports written down, not drawn (a real one draws and opens a PDF);
// - App.projects (FakeProjectBook): summaries and the book as the account server would give them;
// - App.sources (FakeSources): volumes, cards and destinations as plain lists the set-up tests
//   script, where the real ones take mounts, card scans and a history.
// Everything else, and every view test that can fill the real objects (ModelParts), is the real model.
#include "model/AppModel.h"
#include "history/CardHistory.h"
#include "history/HistoryModel.h"
#include "history/RecordRules.h"
#include "platform/SavePanel.h"
#include "projects/ProjectBook.h"
#include "projects/SyncReply.h"
#include "proxies/ProxyRules.h"
#include "runs/Runs.h"
#include "settings/CopySettings.h"
#include "setup/Sources.h"

#include <QDateTime>
#include <QJSEngine>
#include <QMap>
#include <QVariant>
#include <QVariantList>

#define ZELK_FAKE_PROPERTY(Type, name, Setter)                                                    \
public:                                                                                            \
    Type name() const { return m_##name; }                                                         \
    void Setter(const Type &value)                                                                 \
    {                                                                                              \
        m_##name = value;                                                                          \
        Q_EMIT name##Changed();                                                                    \
    }                                                                                              \
                                                                                                   \
private:                                                                                           \
    Type m_##name{};

class FakeHistory;
class FakeProxyBatches;
class FakeSources;
class FakeRuns;
class FakeProjectBook;

class FakeAppModel : public AppModel {
    Q_OBJECT
    // Shadows the model's batches and history with the fakes below.
    Q_PROPERTY(QObject *proxies READ fakeProxies CONSTANT)
    Q_PROPERTY(QObject *history READ fakeHistory CONSTANT)
    // Shadows the model's runs with the fake below.
    Q_PROPERTY(Runs *runs READ fakeRuns CONSTANT)
    // Shadows the model's projects with the fake below.
    Q_PROPERTY(QObject *projects READ fakeProjects CONSTANT)
    // Shadows the model's (absent) synchroniser with the test's.
    Q_PROPERTY(SyncOperations *projectSync READ projectSync WRITE setProjectSync NOTIFY projectSyncChanged)
    // Shadows the model's sources part with the fake below.
    Q_PROPERTY(Sources *sources READ fakeSources CONSTANT)
    // The root view's decisions that read the fake batches.
    Q_PROPERTY(QString pageID READ fakePageID NOTIFY fakeRootChanged)
    Q_PROPERTY(bool showProxyChip READ fakeShowProxyChip NOTIFY fakeRootChanged)

public:
    // Projects: summaries {name, cards, cloud, lastStart, frames}, the model's own list until a
    // test sets one; and the book's projects {id, name, settings: {drives}, version, role,
    // members: [{id, name, role}], invite: {code, expiresAt}}.
    QVariantList summaries() const;
    void setProjects(const QVariantList &value);

private:
    QVariantList m_projects;
    bool m_projectsSet = false;

public:
    // The run as the views read it (a FakeRun), null without one.
    void setRunObject(QObject *run);
    Runs *fakeRuns() const;
    FakeRuns *runsFake = nullptr;

public:
    // The views' book; projectBook() stays the book the synchronisers read.
    QVariantList bookList() const { return m_bookList; }
    void setProjectBook(const QVariantList &book);

private:
    QVariantList m_bookList;

public:
    SyncOperations *projectSync() const { return m_projectSync; }
    void setProjectSync(SyncOperations *sync)
    {
        m_projectSync = sync;
        Q_EMIT projectSyncChanged();
    }

private:
    SyncOperations *m_projectSync = nullptr;
    FakeProjectBook *m_projectsFake = nullptr;

public:
    FakeAppModel(AuthStore *auth, std::shared_ptr<HistoryStore> store, SettingsStore *settings,
                 UpdateOffer *updater = nullptr, AppServices services = {}, QObject *parent = nullptr);
    QString fakePageID() const;
    bool fakeShowProxyChip() const;

    // ---- Projects, as App.projects shows them ----
    QObject *fakeProjects() const;
    FakeProjectBook *projects() const { return m_projectsFake; }
    // The model's own book behind the fake.
    ProjectBook *realProjects() const { return AppModel::projects(); }

    // ---- Proxy batches, as App.proxies shows them ----
    QObject *fakeProxies() const;
    FakeProxyBatches *proxiesFake = nullptr;
    // Batches by id in the shape ProxyRules describes; the header's batch; the page's batch.
    void setProxySessions(const QVariantMap &value);
    void setGlobalProxySession(const QVariant &value);
    void setScreenProxy(const QString &value);
    void setHasProxyWork(bool value);
    // Per record id {total, completed, fraction, cancelling}; the record being converted and
    // its batch.
    void setProxyJobs(const QVariantMap &value);
    void setActiveProxyID(const QString &value);
    void setActiveProxySessionID(const QString &value);
    // The proxies armed to follow the finished run ({deadline, duration, remaining}), or null.
    void setProxyFollowUp(const QVariant &value);
    void setProxyDetails(const QString &value);
    QString proxyDetails() const;

    // ---- Cards and drives, as App.sources shows them ----
    Sources *fakeSources() const;
    FakeSources *sourcesFake = nullptr;
    // The home page's inserted cards in the shapes HomeRules describes; the mounted volumes
    // ({ url, name }); the remembered backup places, as folder URLs.
    void setDetectedCards(const QVariantList &value);
    QVariantList volumes() const;
    void setVolumes(const QVariantList &value);
    QVariantList destinations() const;
    void setDestinations(const QVariantList &value);

    // ---- History, as App.history shows it ----
    QObject *fakeHistory() const;
    FakeHistory *historyFake = nullptr;
    // The real history's report overlay job, from {title, cards, files, done} or null.
    void setReport(const QVariant &value);

    Q_INVOKABLE void goBack()
    {
        ++goBackCalls;
        AppModel::goBack();
    }
    // The finished run's buttons, in the order pressed.
    Q_INVOKABLE void dismissRun() { runActions << QStringLiteral("dismissRun"); }
    // With the follow-up's "beginProxyFollowUp" and "skipProxyFollowUp".
    QStringList runActions;
    // Ejected volumes, in order: a volume named in `refusals` stays and its reason becomes the
    // alert, as the model words it; any other leaves `volumes`.
    QStringList ejected;
    QMap<QString, QString> refusals;   // by volume name
    // The batches shown and cancelled.
    QStringList shownProxies, cancelledProxySessions;
    static QString idOf(const QVariant &record) { return record.toMap().value(QStringLiteral("id")).toString(); }
    // The proxies' blocker the record menu reads, by record id.
    QHash<QString, QString> proxyBlockers;
    // The successful record of an inserted card copied before ({ badgeDate, shortDate,
    // projectName }) by its url.
    QVariantMap duplicates;

    // ---- Sources and destinations ----
    // App.sources.items: the sources as an editable list (roles id, url, cardName).
    QObject *sourceModel = nullptr;
    // Sources removed and renamed ({id, name}) on their tiles.
    QList<QStringList> renamedSources;
    // { free, total } of a destination's volume, by its URL.
    QVariantMap space;
    QStringList removedSources, removedDestinations;

    // The proxies' uptime; remaining seconds by batch; the batches left ({batch, screen,
    // project}); the outputs available ("<batch>|<job>").
    double fakeUptime = 1000;
    QVariantMap etas;
    QList<QStringList> leftProxy;
    QStringList availableOutputs;

    // The book's project of that name (trimmed, NFC, lower-cased), or null.
    virtual QVariant project(const QVariant &name) const;
    // The set-up's asks of the book: the model's own unless a fake answers them.
    virtual QVariantList missingDrives(const QVariant &project) const;
    virtual void checkProjectFolder(const QUrl &volume);
    virtual void addProjectFolder(const QUrl &volume);
    virtual void addExistingProjectFolder(const QUrl &folder);
    // Closes the picker and remembers the choice.
    void chooseProject(const QString &name, const QVariantList &cards);
    QList<std::pair<QString, QVariantList>> chosen;
    // The history's exports, recorded instead of drawn: the views' tests read what was asked.
    QList<std::pair<QString, QVariantList>> exported;
    // Calls the view's continuation with the folders, as the chooser does once the user answers.
    void answerFolders(const QJSValue &then, const QVariantList &folders)
    {
        if (QJSEngine *engine = qjsEngine(this); engine && then.isCallable())
            QJSValue(then).call({engine->toScriptValue(folders)});
    }
    int cancelAutomaticStartCalls = 0;
    int cancelCalls = 0;
    int goBackCalls = 0;

Q_SIGNALS:
    void projectSyncChanged();
    void fakeRootChanged();
};

// App.runs for the views under test: the model's own runs, except the run shown, which the
// test scripts, and the start blocker and start button where a test sets them. Cancelling is
// counted only. What follows a copy goes to the model's own proxy batches and backups.
class FakeRuns : public Runs, private RunFollowUps {
    Q_OBJECT
    Q_PROPERTY(QObject *run READ runObject NOTIFY runObjectChanged)
    Q_PROPERTY(bool hasRun READ hasRun NOTIFY runChanged)
    Q_PROPERTY(bool isRunning READ isRunning NOTIFY runChanged)
    Q_PROPERTY(bool canOpenSettings READ canOpenSettings NOTIFY runChanged)
    Q_PROPERTY(QString startBlocker READ startBlockerText NOTIFY startBlockerChanged)

public:
    explicit FakeRuns(FakeAppModel &model);
    Runs &real() const { return *m_model.AppModel::runs(); }
    QObject *runObject() const { return m_runObject; }
    void setRunObject(QObject *run)
    {
        m_runObject = run;
        Q_EMIT runObjectChanged();
    }
    bool hasRun() const { return real().hasRun(); }
    bool isRunning() const { return real().isRunning(); }
    bool canOpenSettings() const { return real().canOpenSettings(); }
    QString startBlockerText() const { return blocker ? *blocker : real().startBlockerText(); }
    void setBlocker(const QString &reason)
    {
        blocker = reason;
        Q_EMIT startBlockerChanged();
    }
    Q_INVOKABLE void start()
    {
        if (onStart)
            onStart();
        else
            real().start();
    }
    Q_INVOKABLE void cancel() { ++m_model.cancelCalls; }
    // Asks the volumes the test set on App.sources.
    Q_INVOKABLE QStringList ejectable(bool redistribution, const QVariant &records) const;

    std::optional<QString> blocker;   // the model's own when unset
    std::function<void()> onStart;    // the model's own start when unset

Q_SIGNALS:
    void runObjectChanged();

private:
    std::optional<QString> proxyOutput() const override;
    void prepareProxies(const std::vector<std::reference_wrapper<const CardRecord>> &copied,
                        const std::optional<ProxyPreset> &preset, const QString &project) override;
    void fileCopy(const CardRecord &copy, const QUuid &updating,
                  std::function<void(std::optional<QString> failure)> filed) override;

    FakeAppModel &m_model;
    QObject *m_runObject = nullptr;
};

// App.sources for the views under test: the lists the test sets and the operations written
// down in the model's lists; the totals, the duplicates, the chooser sheet and what the tests
// do not script are the model's own sources part.
class FakeSources : public Sources {
    Q_OBJECT
    // The lists below as the views read them: models brought in line on each change signal.
    Q_PROPERTY(QObject *items READ itemsShown CONSTANT)
    Q_PROPERTY(MapListModel *volumes READ volumesShown CONSTANT)
    Q_PROPERTY(MapListModel *destinations READ destinationsShown CONSTANT)
    Q_PROPERTY(MapListModel *detectedCards READ detectedCardsShown CONSTANT)
    Q_PROPERTY(MapListModel *driveSuggestions READ driveSuggestionsShown CONSTANT)
    Q_PROPERTY(qint64 totalSourceBytes READ totalSourceBytes NOTIFY sourcesChanged)
    Q_PROPERTY(MapListModel *duplicateSources READ duplicateSourcesShown CONSTANT)
    Q_PROPERTY(bool asksBeforeStart READ asksBeforeStart NOTIFY duplicateSourcesChanged)
    Q_PROPERTY(QObject *folderChooser READ chooserSheet CONSTANT)
    // The model's `space`, by destination URL.
    Q_PROPERTY(QVariantMap room READ roomShown CONSTANT)

public:
    FakeSources(FakeAppModel &model, SettingsStore &settings);
    Sources &real() const { return *m_model.AppModel::sources(); }
    // The test's own model of sources where it sets one, else the rows of itemRows().
    QObject *itemsShown() const { return m_model.sourceModel ? m_model.sourceModel : m_itemsShown; }
    virtual QVariantList itemRows() const { return {}; }
    virtual QVariantList volumeRows() const { return m_volumes; }
    void setVolumes(const QVariantList &value);
    virtual QVariantList destinationRows() const { return m_destinations; }
    void setDestinations(const QVariantList &value);
    virtual QVariantList detectedCards() const { return m_detectedCards; }
    void setDetectedCards(const QVariantList &value);
    virtual QVariantList duplicateSources() const { return real().duplicateSourceList(); }
    MapListModel *volumesShown() const { return m_volumesShown; }
    MapListModel *destinationsShown() const { return m_destinationsShown; }
    MapListModel *detectedCardsShown() const { return m_detectedCardsShown; }
    MapListModel *driveSuggestionsShown() const { return m_driveSuggestionsShown; }
    MapListModel *duplicateSourcesShown() const { return m_duplicateSourcesShown; }
    bool asksBeforeStart() const { return m_duplicateSourcesShown->count() > 0; }
    qint64 totalSourceBytes() const { return real().totalSourceBytes(); }
    QObject *chooserSheet() const { return real().folderChooserObject(); }
    QVariantMap roomShown() const { return m_model.space; }

    // Counted, then passed on to the model.
    Q_INVOKABLE void cancelAutomaticStart()
    {
        ++m_model.cancelAutomaticStartCalls;
        real().cancelAutomaticStart();
    }
    // A mounted volume is one of `volumes` by its url.
    Q_INVOKABLE bool isVolume(const QUrl &url) const
    {
        for (const QVariant &v : m_volumes)
            if (QUrl(v.toMap().value(QStringLiteral("url")).toString()).toLocalFile() == url.toLocalFile())
                return true;
        return false;
    }
    Q_INVOKABLE void eject(const QUrl &volume);
    Q_INVOKABLE QVariant duplicateRecord(const QUrl &url) const { return m_model.duplicates.value(url.toString()); }
    Q_INVOKABLE void removeSource(const QString &id) { m_model.removedSources << id; }
    Q_INVOKABLE void renameSource(const QString &id, const QString &name) { m_model.renamedSources << QStringList{id, name}; }
    Q_INVOKABLE void addDestination(const QVariant &url)
    {
        m_destinations << url;
        Q_EMIT destinationsChanged();
    }
    Q_INVOKABLE void removeDestination(const QVariant &url)
    {
        m_model.removedDestinations << url.toString();
        m_destinations.removeAll(url);
        Q_EMIT destinationsChanged();
    }
    // Asked of the model's own sources; the view's continuation is called here, where QML sees it.
    Q_INVOKABLE void pickFolder(const QString &prompt, bool multiple, bool canCreate, const QJSValue &then,
                                const QUrl &start = {}, const QUrl &stayOn = {});
    Q_INVOKABLE void addSource(const QUrl &folder) { real().addSource(folder); }
    Q_INVOKABLE void revealInFileManager(const QStringList &paths) { real().revealInFileManager(paths); }
    Q_INVOKABLE QUrl backupChooserStart() const { return real().backupChooserStart(); }

protected:
    FakeAppModel &m_model;
    QVariantList m_volumes, m_destinations, m_detectedCards;

private:
    MapListModel *m_itemsShown, *m_volumesShown, *m_destinationsShown, *m_detectedCardsShown, *m_duplicateSourcesShown;
    MapListModel *m_driveSuggestionsShown;
};

// App.proxies for the views under test: the real rules, the batches and the work the test sets,
// the operations written down in the model's lists.
class FakeProxyBatches : public ProxyRules {
    Q_OBJECT
    Q_PROPERTY(QVariantMap batches READ batches WRITE setBatches NOTIFY batchesChanged)
    Q_PROPERTY(QVariant globalBatch READ globalBatch WRITE setGlobalBatch NOTIFY globalBatchChanged)
    Q_PROPERTY(bool hasWork READ hasWork WRITE setHasWork NOTIFY hasWorkChanged)
    Q_PROPERTY(QVariantMap jobs READ jobs WRITE setJobs NOTIFY jobsChanged)
    Q_PROPERTY(QString activeID READ activeID WRITE setActiveID NOTIFY activeIDChanged)
    Q_PROPERTY(QString activeBatchID READ activeBatchID WRITE setActiveBatchID NOTIFY activeBatchIDChanged)
    Q_PROPERTY(QVariant activeRecord READ activeRecord WRITE setActiveRecord NOTIFY activeRecordChanged)
    Q_PROPERTY(QString sheet READ sheet WRITE setSheet NOTIFY sheetChanged)
    Q_PROPERTY(QString details READ details WRITE setDetails NOTIFY detailsChanged)
    // The real batches' record: `details` here never reaches them, so it stays null.
    Q_PROPERTY(QVariant detailsRecord READ detailsRecord NOTIFY detailsRecordChanged)
    Q_PROPERTY(QString screenBatch READ screenBatch WRITE setScreenBatch NOTIFY screenBatchChanged)
    // As the model decides it, from the values above and the model's page.
    Q_PROPERTY(bool chipShown READ chipShown NOTIFY chipShownChanged)
    Q_PROPERTY(QVariant followUp READ followUp WRITE setFollowUp NOTIFY followUpChanged)
    ZELK_FAKE_PROPERTY(QVariantMap, batches, setBatches)
    ZELK_FAKE_PROPERTY(QVariant, globalBatch, setGlobalBatch)
    ZELK_FAKE_PROPERTY(bool, hasWork, setHasWork)
    ZELK_FAKE_PROPERTY(QVariantMap, jobs, setJobs)
    ZELK_FAKE_PROPERTY(QString, activeID, setActiveID)
    ZELK_FAKE_PROPERTY(QString, activeBatchID, setActiveBatchID)
    ZELK_FAKE_PROPERTY(QVariant, activeRecord, setActiveRecord)
    ZELK_FAKE_PROPERTY(QString, sheet, setSheet)
    ZELK_FAKE_PROPERTY(QString, details, setDetails)
    ZELK_FAKE_PROPERTY(QString, screenBatch, setScreenBatch)
    ZELK_FAKE_PROPERTY(QVariant, followUp, setFollowUp)

public:
    explicit FakeProxyBatches(FakeAppModel &model);
    QVariant detailsRecord() const;
    bool chipShown() const;

    // Answers a moment later, as the drives do.
    Q_INVOKABLE void askBlocker(const QVariant &record)
    {
        const QString id = FakeAppModel::idOf(record);
        QMetaObject::invokeMethod(this, [this, id] { Q_EMIT blockerFound(id, m_model.proxyBlockers.value(id)); },
                                  Qt::QueuedConnection);
    }
    // The model's own.
    Q_INVOKABLE void generate(const QVariant &record);
    Q_INVOKABLE void cancelBatch(const QString &id) { m_model.cancelledProxySessions << id; }
    Q_INVOKABLE void show(const QString &id) { m_model.shownProxies << id; }
    Q_INVOKABLE void leave(const QString &batch, const QString &screen, const QString &project)
    {
        m_model.leftProxy << QStringList{batch, screen, project};
    }
    Q_INVOKABLE double uptime() const { return m_model.fakeUptime; }
    Q_INVOKABLE QVariant eta(const QString &batch, double at) const
    {
        Q_UNUSED(at)
        return m_model.etas.value(batch);
    }
    // Answered later, as the model's drive look is.
    Q_INVOKABLE void askOutput(const QString &batch, const QString &job)
    {
        const bool available = m_model.availableOutputs.contains(batch + QLatin1Char('|') + job);
        QMetaObject::invokeMethod(this, [this, batch, job, available] { Q_EMIT outputAnswered(batch, job, available); },
                                  Qt::QueuedConnection);
    }
    Q_INVOKABLE void beginFollowUp() { m_model.runActions << QStringLiteral("beginProxyFollowUp"); }
    Q_INVOKABLE void skipFollowUp()
    {
        m_model.runActions << QStringLiteral("skipProxyFollowUp");
        setFollowUp(QVariant());
    }

Q_SIGNALS:
    void blockerFound(const QString &recordId, const QString &why);
    void outputAnswered(const QString &batch, const QString &job, bool available);
    void batchesChanged();
    void globalBatchChanged();
    void hasWorkChanged();
    void jobsChanged();
    void activeIDChanged();
    void activeBatchIDChanged();
    void activeRecordChanged();
    void sheetChanged();
    void detailsChanged();
    void detailsRecordChanged();
    void screenBatchChanged();
    void chipShownChanged();
    void followUpChanged();

private:
    FakeAppModel &m_model;
};

// App.projects for the views under test: a book on the real book's collaborators, its summaries kept
// in line with the model's own, with the lists and the answers the test sets on the model.
class FakeProjectBook : public ProjectBook {
    Q_OBJECT
    Q_PROPERTY(MapListModel *summaries READ fakeSummaries CONSTANT)
    Q_PROPERTY(MapListModel *book READ fakeBook CONSTANT)

public:
    explicit FakeProjectBook(FakeAppModel &model);
    MapListModel *fakeSummaries() const { return m_summariesShown; }
    MapListModel *fakeBook() const { return m_bookShown; }
    Q_INVOKABLE QVariant summary(const QString &name) const;
    Q_INVOKABLE QVariant projectWithID(const QString &id) const;
    Q_INVOKABLE QVariant project(const QVariant &named) const { return m_model.project(named); }
    Q_INVOKABLE QVariantList missingDrives(const QVariant &project) const { return m_model.missingDrives(project); }
    Q_INVOKABLE void checkProjectFolder(const QUrl &volume) { m_model.checkProjectFolder(volume); }
    Q_INVOKABLE void addProjectFolder(const QUrl &volume) { m_model.addProjectFolder(volume); }
    Q_INVOKABLE void addExistingProjectFolder(const QUrl &folder) { m_model.addExistingProjectFolder(folder); }
    Q_INVOKABLE void chooseProject(const QString &name, const QVariantList &cards) { m_model.chooseProject(name, cards); }
    // The model's own summaries, copied in.
    void follow(const ProjectBook &real);

Q_SIGNALS:
    void bookChanged();

private:
    FakeAppModel &m_model;
    // The lists the test set (or the model's own summaries), as the views read them.
    MapListModel *m_summariesShown;
    MapListModel *m_bookShown;
};

// App.history for the views under test: the model's own history, with the exports written down
// in the model's list. A row's texts are the real history's rules.
class FakeHistory : public RecordRules {
    Q_OBJECT
    Q_PROPERTY(HistoryModel *records READ records CONSTANT)
    Q_PROPERTY(QVariant report READ report NOTIFY reportChanged)
    Q_PROPERTY(bool onboardingDone READ onboardingDone CONSTANT)
    Q_PROPERTY(QObject *savePanel READ savePanel CONSTANT)

public:
    explicit FakeHistory(FakeAppModel &model);
    HistoryModel *records() const { return m_model.cardHistory()->rows(); }
    QVariant report() const { return m_model.cardHistory()->reportValue(); }
    bool onboardingDone() const { return m_model.cardHistory()->onboardingDone(); }
    QObject *savePanel() const { return m_model.cardHistory()->savePanelObject(); }

    Q_INVOKABLE QVariant record(const QString &id) const { return m_model.cardHistory()->record(id); }
    Q_INVOKABLE QVariantList recordIds(const QString &projectName) const
    {
        return m_model.cardHistory()->recordIds(projectName);
    }
    Q_INVOKABLE void deleteFromProject(const QVariant &record, const QString &project)
    {
        m_model.cardHistory()->deleteFromProject(record, project);
    }
    Q_INVOKABLE void exportReport(const QString &title, const QVariantList &cards) { m_model.exported.append({title, cards}); }
    Q_INVOKABLE void openFolder(const QString &path) { m_model.cardHistory()->openFolder(path); }

Q_SIGNALS:
    void reportChanged();

private:
    FakeAppModel &m_model;
};
