#pragma once
// The model as the views expect it where its part has not landed yet: the real AppModel plus
// the properties those views read, with the same names, types and NOTIFY signals. A property
// moves from here to AppModel when its part lands. Tests that need one pass a FakeAppModel to
// QmlHarness, and the views' `App.<name>` uses are checked against both.
#include "model/AppModel.h"

#include <QDateTime>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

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
    // ---- Set-up panes ----
    Q_PROPERTY(QVariantList sources READ setupSources NOTIFY sourcesChanged)
    Q_PROPERTY(QVariantList destinations READ destinations NOTIFY destinationsChanged)
    Q_PROPERTY(QVariantList volumes READ volumes WRITE setVolumes NOTIFY volumesChanged)
    Q_PROPERTY(QVariantList detectedCards READ detectedCards NOTIFY detectedCardsChanged)
    Q_PROPERTY(QVariantList projectBook READ projectBook WRITE setProjectBook NOTIFY projectBookChanged)
    // ---- Set-up page ----
    // setupProxy is { enabled, preset }; duplicateSources [{ source, record: { shortDate, projectName } }].
    Q_PROPERTY(QVariantMap setupProxy READ fakeSetupProxy WRITE setFakeSetupProxy NOTIFY setupProxyChanged)
    Q_PROPERTY(QVariantList duplicateSources READ duplicateSources WRITE setDuplicateSources NOTIFY duplicateSourcesChanged)
    Q_PROPERTY(qint64 totalSourceBytes READ fakeTotalSourceBytes WRITE setFakeTotalSourceBytes NOTIFY sourcesChanged)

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

private:
    QVariantList m_setupSources, m_destinations, m_volumes, m_projectBook;
    QVariantMap m_fakeSetupProxy{{"enabled", false}, {"preset", "h2641080p"}};
    QVariantList m_duplicateSources;
    qint64 m_fakeTotalSourceBytes = 0;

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
    int cancelAutomaticStartCalls = 0;
    int goBackCalls = 0;

    // ---- Set-up panes ----
    // Sources are { id, url, cardName }, volumes { url, name, total, free, removable, readOnly,
    // cardLike }, destinations paths; projects { name, drives: [{ volume, folder }] }, each
    // drive folder missing when no volume of that name is listed. The chooser answers with
    // pickAnswer and records its prompts and start folders; each addition is recorded too.
    QVariantList setupSources() const { return m_setupSources; }
    QVariantList destinations() const { return m_destinations; }
    QVariantList volumes() const { return m_volumes; }
    void setVolumes(const QVariantList &v);
    QVariantList detectedCards() const;
    QVariantList projectBook() const { return m_projectBook; }
    void setProjectBook(const QVariantList &b);
    Q_INVOKABLE void addSource(const QUrl &folder);
    Q_INVOKABLE void addDestination(const QUrl &folder);
    Q_INVOKABLE void addExistingProjectFolder(const QUrl &folder);
    Q_INVOKABLE void addProjectFolder(const QUrl &volume);
    Q_INVOKABLE QVariantList pickFolder(const QString &prompt, bool multiple, bool canCreate, const QUrl &start = {});
    Q_INVOKABLE QVariant project(const QString &named) const;
    Q_INVOKABLE QVariantList missingDrives(const QVariant &project) const;
    // Answered by projectFolderChecked, after the call returns.
    Q_INVOKABLE void checkProjectFolder(const QUrl &volume);
    QList<QUrl> pickAnswer;
    QStringList pickPrompts, pickStarts;
    QStringList recordedFolders;   // "volume|folder" recorded in the project book
    QList<QUrl> addSourceCalls, addExistingCalls;

    // ---- Set-up page ----
    QVariantMap fakeSetupProxy() const { return m_fakeSetupProxy; }
    void setFakeSetupProxy(const QVariantMap &p)
    {
        m_fakeSetupProxy = p;
        ++setupProxyWrites;
        Q_EMIT setupProxyChanged();
    }
    QVariantList duplicateSources() const { return m_duplicateSources; }
    void setDuplicateSources(const QVariantList &d)
    {
        m_duplicateSources = d;
        Q_EMIT duplicateSourcesChanged();
    }
    qint64 fakeTotalSourceBytes() const { return m_fakeTotalSourceBytes; }
    void setFakeTotalSourceBytes(qint64 bytes)
    {
        m_fakeTotalSourceBytes = bytes;
        Q_EMIT sourcesChanged();
    }
    Q_INVOKABLE QString startBlocker(const QDateTime &) const { return blocker; }
    Q_INVOKABLE void start() { ++startCalls; }
    QString blocker;
    int startCalls = 0;
    int setupProxyWrites = 0;

Q_SIGNALS:
    void countdownChanged();
    void projectPickerChanged();
    void verificationChanged();
    void proxyDetailsChanged();
    void proxySheetChanged();
    void globalProxySessionChanged();
    void screenProxyChanged();
    void onboardingDoneChanged();
    // The settings page asks for the onboarding again.
    void replayOnboarding();
    void destinationsChanged();
    void volumesChanged();
    void detectedCardsChanged();
    void projectBookChanged();
    void projectFolderChecked(const QUrl &volume, bool exists);
    void duplicateSourcesChanged();
};
