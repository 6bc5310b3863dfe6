#pragma once
// The model as the views expect it where its part has not landed yet: the real AppModel plus
// the properties those views read, with the same names, types and NOTIFY signals. A property
// moves from here to AppModel when its part lands. Tests that need one pass a FakeAppModel to
// QmlHarness, and the views' `App.<name>` uses are checked against both.
#include "model/AppModel.h"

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

class FakeAppModel : public AppModel {
    Q_OBJECT
    // Optional values are null when absent; identifiers are text, empty when absent.
    Q_PROPERTY(QVariant countdown READ countdown WRITE setCountdown NOTIFY countdownChanged)
    Q_PROPERTY(QVariant projectPicker READ projectPicker WRITE setProjectPicker NOTIFY projectPickerChanged)
    Q_PROPERTY(QVariant report READ report WRITE setReport NOTIFY reportChanged)
    Q_PROPERTY(QVariant verification READ verification WRITE setVerification NOTIFY verificationChanged)
    Q_PROPERTY(QString proxyDetails READ proxyDetails WRITE setProxyDetails NOTIFY proxyDetailsChanged)
    Q_PROPERTY(QString proxySheet READ proxySheet WRITE setProxySheet NOTIFY proxySheetChanged)
    Q_PROPERTY(QVariantList history READ history WRITE setHistory NOTIFY historyChanged)
    Q_PROPERTY(QVariant globalProxySession READ globalProxySession WRITE setGlobalProxySession NOTIFY globalProxySessionChanged)
    Q_PROPERTY(QString screenProxy READ screenProxy WRITE setScreenProxy NOTIFY screenProxyChanged)
    Q_PROPERTY(bool onboardingDone READ onboardingDone WRITE setOnboardingDone NOTIFY onboardingDoneChanged)
    // Projects: summaries {name, cards, cloud, lastStart}, and the book's projects {id, name,
    // settings: {drives}, version, role, members: [{id, name, role}], invite: {code, expiresAt}}.
    Q_PROPERTY(QVariantList projects READ projects WRITE setProjects NOTIFY projectsChanged)
    Q_PROPERTY(QVariantList projectBook READ projectBook WRITE setProjectBook NOTIFY projectBookChanged)
    // Shadows the model's (absent) synchroniser with the test's.
    Q_PROPERTY(QObject *projectSync READ projectSync WRITE setProjectSync NOTIFY projectSyncChanged)
    // The remembered backup places, as folder URLs.
    Q_PROPERTY(QVariantList destinations READ destinations WRITE setDestinations NOTIFY destinationsChanged)
    // Records with proxies being made, by record id.
    Q_PROPERTY(QVariantMap proxyJobs READ proxyJobs WRITE setProxyJobs NOTIFY proxyJobsChanged)

    ZELK_FAKE_PROPERTY(QVariant, countdown, setCountdown)
    ZELK_FAKE_PROPERTY(QVariant, projectPicker, setProjectPicker)
    ZELK_FAKE_PROPERTY(QVariant, report, setReport)
    ZELK_FAKE_PROPERTY(QVariant, verification, setVerification)
    ZELK_FAKE_PROPERTY(QString, proxyDetails, setProxyDetails)
    ZELK_FAKE_PROPERTY(QString, proxySheet, setProxySheet)
    ZELK_FAKE_PROPERTY(QVariantList, history, setHistory)
    ZELK_FAKE_PROPERTY(QVariant, globalProxySession, setGlobalProxySession)
    ZELK_FAKE_PROPERTY(QString, screenProxy, setScreenProxy)
    ZELK_FAKE_PROPERTY(bool, onboardingDone, setOnboardingDone)
    ZELK_FAKE_PROPERTY(QVariantList, projects, setProjects)
    ZELK_FAKE_PROPERTY(QVariantList, projectBook, setProjectBook)
    ZELK_FAKE_PROPERTY(QVariantMap, proxyJobs, setProxyJobs)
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

public:
    using AppModel::AppModel;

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
    // The book's project of that name (trimmed, NFC, lower-cased), or null.
    Q_INVOKABLE QVariant project(const QString &name) const;
    // Closes the picker and remembers the choice.
    Q_INVOKABLE void chooseProject(const QString &name, const QVariantList &cards)
    {
        setProjectPicker(QVariant());
        chosen.append({name, cards});
    }
    QList<std::pair<QString, QVariantList>> chosen;
    // Remembered; the report itself is another part's.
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
        m_destinations.removeAll(url);
        Q_EMIT destinationsChanged();
    }
    // The folder chooser answers with `pickedFolders` (empty: cancelled) and remembers the ask.
    Q_INVOKABLE QVariantList pickFolder(const QString &prompt, bool multiple, bool canCreate)
    {
        folderAsks << QVariantList{prompt, multiple, canCreate};
        return pickedFolders;
    }
    QVariantList pickedFolders;
    QList<QVariantList> folderAsks;
    Q_INVOKABLE void pickBackupToVerify() { ++pickBackupCalls; }
    Q_INVOKABLE void revealHistoryFolder() { ++revealHistoryCalls; }
    int pickBackupCalls = 0;
    int revealHistoryCalls = 0;
    int cancelAutomaticStartCalls = 0;
    int goBackCalls = 0;

Q_SIGNALS:
    void countdownChanged();
    void projectPickerChanged();
    void verificationChanged();
    void proxyDetailsChanged();
    void proxySheetChanged();
    void globalProxySessionChanged();
    void screenProxyChanged();
    void onboardingDoneChanged();
    void projectsChanged();
    void projectBookChanged();
    void projectSyncChanged();
    void proxyJobsChanged();
    void destinationsChanged();
    // The settings page asks for the onboarding again.
    void replayOnboarding();
};
