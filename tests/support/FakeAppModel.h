#pragma once
// The model as the views expect it where its part has not landed yet: the real AppModel plus
// the properties those views read, with the same names, types and NOTIFY signals. A property
// moves from here to AppModel when its part lands. Tests that need one pass a FakeAppModel to
// QmlHarness, and the views' `App.<name>` uses are checked against both.
#include "model/AppModel.h"
#include "backups/Backups.h"
#include "settings/CopySettings.h"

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

// The backups as the record menu and the settings page use them: the real object, with the
// views' asks recorded instead of acted on.
class FakeBackups : public Backups {
    Q_OBJECT
public:
    FakeBackups(const Backups::Host &host, QStringList &actions, const QHash<QString, QString> &online, int &picks,
                QObject *parent)
        : Backups(host, parent), m_actions(actions), m_online(online), m_picks(picks)
    {
    }
    // Record actions, by record id: what was asked, and the answer the menu reads.
    Q_INVOKABLE void verifyBackups(const QVariant &record) { m_actions << "verify:" + idOf(record); }
    Q_INVOKABLE void redistribute(const QVariant &record) { m_actions << "redistribute:" + idOf(record); }
    Q_INVOKABLE QString firstOnlineBackup(const QVariant &record) const { return m_online.value(idOf(record)); }
    // Counted instead of asking for a folder.
    Q_INVOKABLE void pickBackupToVerify() { ++m_picks; }
    static QString idOf(const QVariant &record) { return record.toMap().value(QStringLiteral("id")).toString(); }

private:
    QStringList &m_actions;
    const QHash<QString, QString> &m_online;
    int &m_picks;
};

class FakeAppModel : public AppModel {
    Q_OBJECT
    // Optional values are null when absent; identifiers are text, empty when absent.
    Q_PROPERTY(QVariant countdown READ countdown WRITE setCountdown NOTIFY countdownChanged)
    Q_PROPERTY(QVariant report READ report WRITE setReport NOTIFY reportChanged)
    // The proxies armed to follow the finished run ({deadline, duration, remaining}), or null.
    Q_PROPERTY(QVariant proxyFollowUp READ proxyFollowUp WRITE setProxyFollowUp NOTIFY proxyFollowUpChanged)
    Q_PROPERTY(QString proxyDetails READ proxyDetails WRITE setProxyDetails NOTIFY proxyDetailsChanged)
    Q_PROPERTY(QString proxySheet READ proxySheet WRITE setProxySheet NOTIFY proxySheetChanged)
    Q_PROPERTY(QVariant globalProxySession READ globalProxySession WRITE setGlobalProxySession NOTIFY globalProxySessionChanged)
    Q_PROPERTY(QString screenProxy READ screenProxy WRITE setScreenProxy NOTIFY screenProxyChanged)
    Q_PROPERTY(bool onboardingDone READ onboardingDone WRITE setOnboardingDone NOTIFY onboardingDoneChanged)
    // Proxy work: per record id {total, completed, fraction, cancelling}; the record being
    // converted and its batch.
    Q_PROPERTY(QVariantMap proxyJobs READ proxyJobs WRITE setProxyJobs NOTIFY proxyJobsChanged)
    Q_PROPERTY(QString activeProxyID READ activeProxyID WRITE setActiveProxyID NOTIFY activeProxyIDChanged)
    Q_PROPERTY(QString activeProxySessionID READ activeProxySessionID WRITE setActiveProxySessionID NOTIFY activeProxySessionIDChanged)
    Q_PROPERTY(QVariant activeProxyRecord READ activeProxyRecord WRITE setActiveProxyRecord NOTIFY activeProxyRecordChanged)
    // The run as the views read it (a FakeRun), null without one.
    Q_PROPERTY(QObject *run READ runObject WRITE setRunObject NOTIFY runObjectChanged)
    // Projects: summaries {name, cards, cloud, lastStart, frames}, and the book's projects {id, name,
    // settings: {drives}, version, role, members: [{id, name, role}], invite: {code, expiresAt}}.
    Q_PROPERTY(QVariantList projects READ projects WRITE setProjects NOTIFY projectsChanged)
    Q_PROPERTY(QVariantList projectBook READ bookList WRITE setProjectBook NOTIFY projectBookChanged)
    // Shadows the model's (absent) synchroniser with the test's.
    Q_PROPERTY(QObject *projectSync READ projectSync WRITE setProjectSync NOTIFY projectSyncChanged)
    // The remembered backup places, as folder URLs.
    Q_PROPERTY(QVariantList destinations READ destinations WRITE setDestinations NOTIFY destinationsChanged)

    // Proxy batches by id, in the shape ProxyRules describes.
    Q_PROPERTY(QVariantMap proxySessions READ proxySessions WRITE setProxySessions NOTIFY proxySessionsChanged)

    // The home page: projects and inserted cards in the shapes HomeRules describes.
    Q_PROPERTY(QVariantList detectedCards READ detectedCards WRITE setDetectedCards NOTIFY detectedCardsChanged)
    Q_PROPERTY(bool hasProxyWork READ hasProxyWorkShown WRITE setHasProxyWork NOTIFY hasProxyWorkShownChanged)

    // The set-up page: the sources as an editable list (roles id, url, cardName) and the
    // mounted volumes ({ url, name }).
    Q_PROPERTY(QObject *sources READ sourceList CONSTANT)
    Q_PROPERTY(QVariantList volumes READ volumes WRITE setVolumes NOTIFY volumesChanged)
    // The backups with the record menu's and settings page's asks recorded.
    Q_PROPERTY(Backups *backups READ backups CONSTANT)

    ZELK_FAKE_PROPERTY(QVariantList, volumes, setVolumes)
    ZELK_FAKE_PROPERTY(QVariantMap, proxySessions, setProxySessions)
public:
    // The model's own list until a test sets one.
    QVariantList projects() const { return m_projectsSet ? m_projects : projectsValue(); }
    void setProjects(const QVariantList &value)
    {
        m_projects = value;
        m_projectsSet = true;
        Q_EMIT projectsChanged();
    }

private:
    QVariantList m_projects;
    bool m_projectsSet = false;
    ZELK_FAKE_PROPERTY(QVariantList, detectedCards, setDetectedCards)
    ZELK_FAKE_PROPERTY(bool, hasProxyWorkShown, setHasProxyWork)
    ZELK_FAKE_PROPERTY(QVariant, countdown, setCountdown)
    ZELK_FAKE_PROPERTY(QVariant, report, setReport)
    ZELK_FAKE_PROPERTY(QVariant, proxyFollowUp, setProxyFollowUp)
    ZELK_FAKE_PROPERTY(QString, proxyDetails, setProxyDetails)
    ZELK_FAKE_PROPERTY(QString, proxySheet, setProxySheet)
    ZELK_FAKE_PROPERTY(QVariant, globalProxySession, setGlobalProxySession)
    ZELK_FAKE_PROPERTY(QString, screenProxy, setScreenProxy)
    ZELK_FAKE_PROPERTY(bool, onboardingDone, setOnboardingDone)
    ZELK_FAKE_PROPERTY(QVariantMap, proxyJobs, setProxyJobs)
    ZELK_FAKE_PROPERTY(QString, activeProxyID, setActiveProxyID)
    ZELK_FAKE_PROPERTY(QString, activeProxySessionID, setActiveProxySessionID)
    ZELK_FAKE_PROPERTY(QVariant, activeProxyRecord, setActiveProxyRecord)

public:
    QObject *runObject() const { return m_runObject; }
    void setRunObject(QObject *run)
    {
        m_runObject = run;
        Q_EMIT runObjectChanged();
    }

private:
    QObject *m_runObject = nullptr;

public:
    // The views' projectBook; projectBook() stays the book the synchronisers read.
    QVariantList bookList() const { return m_bookList; }
    void setProjectBook(const QVariantList &book)
    {
        m_bookList = book;
        Q_EMIT projectBookChanged();
    }

private:
    QVariantList m_bookList;
    ZELK_FAKE_PROPERTY(QVariantList, destinations, setDestinations)

public:
    QObject *projectSync() const { return m_projectSync; }
    void setProjectSync(QObject *sync)
    {
        m_projectSync = sync;
        Q_EMIT projectSyncChanged();
    }

private:
    QObject *m_projectSync = nullptr;
    FakeBackups *m_backups = nullptr;

public:
    FakeAppModel(AuthStore *auth, std::shared_ptr<HistoryStore> store, SettingsStore *settings, QObject *parent = nullptr)
        : AppModel(auth, std::move(store), settings, parent)
    {
        connect(this, &AppModel::projectsChanged, this, &FakeAppModel::projectsChanged);
        m_backups = new FakeBackups(AppModel::backups()->host(), recordActions, onlineBackups, pickBackupCalls, this);
    }
    FakeBackups *backups() const { return m_backups; }

    // Counted, then passed on to the model.
    Q_INVOKABLE void cancelAutomaticStart()
    {
        ++cancelAutomaticStartCalls;
        AppModel::cancelAutomaticStart();
    }
    Q_INVOKABLE void goBack()
    {
        ++goBackCalls;
        AppModel::goBack();
    }
    Q_INVOKABLE void cancel() { ++cancelCalls; }
    // The finished run's buttons, in the order pressed.
    Q_INVOKABLE void dismissRun() { runActions << QStringLiteral("dismissRun"); }
    Q_INVOKABLE void beginProxyFollowUp() { runActions << QStringLiteral("beginProxyFollowUp"); }
    Q_INVOKABLE void skipProxyFollowUp()
    {
        runActions << QStringLiteral("skipProxyFollowUp");
        setProxyFollowUp(QVariant());
    }
    QStringList runActions;
    // A mounted volume is one of `volumes` by its url.
    Q_INVOKABLE bool isVolume(const QUrl &url) const
    {
        for (const QVariant &v : m_volumes)
            if (QUrl(v.toMap().value(QStringLiteral("url")).toString()).toLocalFile() == url.toLocalFile())
                return true;
        return false;
    }
    // Ejects in order: a volume named in `refusals` stays and its reason becomes the alert, as
    // the model words it; any other leaves `volumes`.
    Q_INVOKABLE void eject(const QUrl &volume);
    QStringList ejected;
    QMap<QString, QString> refusals;   // by volume name
    Q_INVOKABLE void showProxy(const QString &id) { shownProxies << id; }
    Q_INVOKABLE void cancelProxySession(const QString &id) { cancelledProxySessions << id; }
    QStringList shownProxies, cancelledProxySessions;
    // Record actions, by record id: what was asked, and the answers the menu reads.
    Q_INVOKABLE void generateProxies(const QVariant &record) { recordActions << "proxies:" + idOf(record); }
    Q_INVOKABLE QString proxyBlocker(const QVariant &record) const { return proxyBlockers.value(idOf(record)); }
    static QString idOf(const QVariant &record) { return record.toMap().value(QStringLiteral("id")).toString(); }
    QStringList recordActions;
    QHash<QString, QString> onlineBackups, proxyBlockers;
    // ---- Proxy batches ----
    // The system uptime in seconds, as the batches' times are given.
    Q_INVOKABLE double uptime() const { return fakeUptime; }
    // The batch's remaining seconds at `at`, or null.
    Q_INVOKABLE QVariant proxyEta(const QString &session, double at) const
    {
        Q_UNUSED(at)
        return etas.value(session);
    }
    Q_INVOKABLE void leaveProxy(const QString &session, const QString &screen, const QString &project)
    {
        leftProxy << QStringList{session, screen, project};
    }
    // The job's remembered location still resolves and its proxy folder is online.
    Q_INVOKABLE bool proxyOutputAvailable(const QString &session, const QString &job) const
    {
        return availableOutputs.contains(session + QLatin1Char('|') + job);
    }
    // Recorded instead of opened in the file manager.
    Q_INVOKABLE void openFolder(const QString &path) { openedFolders << path; }
    // The successful record of an inserted card copied before ({ badgeDate, shortDate,
    // projectName }), or null.
    Q_INVOKABLE QVariant duplicateRecord(const QUrl &url) const { return duplicates.value(url.toString()); }
    QVariantMap duplicates;

    // ---- Sources and destinations ----
    QObject *sourceList() const { return sourceModel; }
    QObject *sourceModel = nullptr;
    // { files, bytes } of a scanned source, or null while it is counted.
    Q_INVOKABLE QVariant sourceStats(const QString &id) const { return stats.value(id); }
    Q_INVOKABLE bool folderExists(const QString &id, const QDateTime &date) const
    {
        Q_UNUSED(date)
        return existingFolders.contains(id);
    }
    // The card's folder below a destination for that date.
    Q_INVOKABLE QString sourceRelativePath(const QString &id, const QDateTime &date) const
    {
        Q_UNUSED(date)
        return relativePaths.value(id);
    }
    Q_INVOKABLE void removeSource(const QString &id) { removedSources << id; }
    Q_INVOKABLE void renameSource(const QString &id, const QString &name) { renamedSources << QStringList{id, name}; }
    QList<QStringList> renamedSources;
    // { free, total } of the destination's volume.
    Q_INVOKABLE QVariant freeSpace(const QString &url) const { return space.value(url); }
    QVariantMap stats, space;
    QStringList existingFolders, removedSources, removedDestinations;
    QMap<QString, QString> relativePaths;

    double fakeUptime = 1000;
    QVariantMap etas;
    QList<QStringList> leftProxy;
    QStringList availableOutputs, openedFolders;

    // The book's project of that name (trimmed, NFC, lower-cased), or null.
    Q_INVOKABLE QVariant project(const QVariant &name) const;
    // Closes the picker and remembers the choice.
    Q_INVOKABLE void chooseProject(const QString &name, const QVariantList &cards)
    {
        setProjectPicker(std::nullopt);
        chosen.append({name, cards});
    }
    QList<std::pair<QString, QVariantList>> chosen;
    // Recorded instead of drawn: the views' tests read what was asked.
    Q_INVOKABLE void exportReport(const QString &title, const QVariantList &cards) { exported.append({title, cards}); }
    QList<std::pair<QString, QVariantList>> exported;
    // Removes the record from the project list unless its proxies are being made.
    Q_INVOKABLE void deleteRecord(const QVariant &record);
    QStringList deleted;
    Q_INVOKABLE void addDestination(const QVariant &url)
    {
        m_destinations << url;
        Q_EMIT destinationsChanged();
    }
    Q_INVOKABLE void removeDestination(const QVariant &url)
    {
        removedDestinations << url.toString();
        m_destinations.removeAll(url);
        Q_EMIT destinationsChanged();
    }
    // The folder chooser answers with `pickedFolders` (empty: cancelled) and remembers the ask.
    Q_INVOKABLE void pickFolder(const QString &prompt, bool multiple, bool canCreate, const QJSValue &then,
                                const QUrl & = {}, const QUrl & = {})
    {
        folderAsks << QVariantList{prompt, multiple, canCreate};
        answerFolders(then, pickedFolders);
    }
    // Calls the view's continuation with the folders, as the chooser does once the user answers.
    void answerFolders(const QJSValue &then, const QVariantList &folders)
    {
        if (QJSEngine *engine = qjsEngine(this); engine && then.isCallable())
            QJSValue(then).call({engine->toScriptValue(folders)});
    }
    QVariantList pickedFolders;
    QList<QVariantList> folderAsks;
    // Counted instead of opening the file manager (a folder to verify: FakeBackups).
    Q_INVOKABLE void revealHistoryFolder() { ++revealHistoryCalls; }
    int pickBackupCalls = 0;
    int revealHistoryCalls = 0;
    int cancelAutomaticStartCalls = 0;
    int cancelCalls = 0;
    int goBackCalls = 0;

Q_SIGNALS:
    void proxySessionsChanged();
    void volumesChanged();
    void projectsChanged();
    void detectedCardsChanged();
    void hasProxyWorkShownChanged();
    void countdownChanged();
    void proxyFollowUpChanged();
    void proxyDetailsChanged();
    void proxySheetChanged();
    void globalProxySessionChanged();
    void screenProxyChanged();
    void onboardingDoneChanged();
    void runObjectChanged();
    void proxyJobsChanged();
    void activeProxyIDChanged();
    void activeProxySessionIDChanged();
    void activeProxyRecordChanged();
    void projectBookChanged();
    void projectSyncChanged();
    void destinationsChanged();
    // The settings page asks for the onboarding again.
};
