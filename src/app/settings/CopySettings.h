#pragma once
// The copy settings: read once from the settings store, written back on every assignment, which
// also notifies, changed or not. Beside them the set-up page's proxy choice for this copy and the
// copies remembered per project.
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <map>
#include <optional>

#include "settings/CopyChoices.h"
#include "settings/CopyPreferences.h"
#include "settings/SetupChoices.h"

class SettingsStore;

class CopySettings : public QObject, public CopyChoices, public SetupChoices {
    Q_OBJECT
    Q_PROPERTY(QString projectName READ projectName WRITE setProjectName NOTIFY projectNameChanged)
    Q_PROPERTY(bool strict READ strict WRITE setStrict NOTIFY strictChanged)
    Q_PROPERTY(bool autoEject READ autoEject WRITE setAutoEject NOTIFY autoEjectChanged)
    Q_PROPERTY(bool soundOn READ soundOn WRITE setSoundOn NOTIFY soundOnChanged)
    Q_PROPERTY(int simultaneousCards READ simultaneousCards WRITE setSimultaneousCards NOTIFY simultaneousCardsChanged)
    Q_PROPERTY(bool notifyOnCompletion READ notifyOnCompletion WRITE setNotifyOnCompletion NOTIFY notifyOnCompletionChanged)
    // Enumerations reach the views by case name; a name of no case is ignored.
    Q_PROPERTY(QString backupFolderStructure READ backupFolderStructureName WRITE setBackupFolderStructureName NOTIFY backupFolderStructureChanged)
    Q_PROPERTY(QString additionalHashes READ additionalHashesName WRITE setAdditionalHashesName NOTIFY additionalHashesChanged)
    Q_PROPERTY(QString manifestFormat READ manifestFormatName WRITE setManifestFormatName NOTIFY manifestFormatChanged)
    Q_PROPERTY(bool proxyOn READ proxyOn WRITE setProxyOn NOTIFY proxyOnChanged)
    Q_PROPERTY(QString proxyPreset READ proxyPresetName WRITE setProxyPresetName NOTIFY proxyPresetChanged)
    // The presets to choose from, each case's name under its own: `Settings.proxyPresets.h264720p`.
    Q_PROPERTY(QVariantMap proxyPresets READ proxyPresets CONSTANT)
    // The set-up page's choice for this copy, {enabled, preset}.
    Q_PROPERTY(QVariantMap setupProxy READ setupProxyValue WRITE setSetupProxyValue NOTIFY setupProxyChanged)
    Q_PROPERTY(bool autoStart READ autoStart WRITE setAutoStart NOTIFY autoStartChanged)
    Q_PROPERTY(bool introOn READ introOn WRITE setIntroOn NOTIFY introOnChanged)
    Q_PROPERTY(bool syncOffloads READ syncOffloads WRITE setSyncOffloads NOTIFY syncOffloadsChanged)

public:
    // What the rest of the application does after an assignment, once it is told.
    struct Hooks {
        std::function<bool()> setupShown;    // whether the set-up page is the screen
        std::function<void()> autoStartOff;  // the automatic start was turned off
        std::function<void()> syncOffloadsSet;
    };
    // Holds the defaults until read(). The store outlives this object.
    CopySettings(SettingsStore &store, Hooks hooks, QObject *parent = nullptr);

    // Reads every setting and the remembered copies; a stored value of no case is the default.
    void read();

    QString projectName() const override { return m_projectName; }
    void setProjectName(const QString &name) override;
    bool strict() const override { return m_strict; }
    void setStrict(bool on) override;
    bool autoEject() const override { return m_autoEject; }
    void setAutoEject(bool on);
    bool soundOn() const override { return m_soundOn; }
    void setSoundOn(bool on);
    int simultaneousCards() const override { return m_simultaneousCards; }
    void setSimultaneousCards(int cards);
    bool notifyOnCompletion() const override { return m_notifyOnCompletion; }
    void setNotifyOnCompletion(bool on);
    BackupFolderStructure backupFolderStructure() const override { return m_backupFolderStructure; }
    void setBackupFolderStructure(BackupFolderStructure layout) override;
    AdditionalHashes additionalHashes() const override { return m_additionalHashes; }
    void setAdditionalHashes(AdditionalHashes hashes);
    ManifestFormat manifestFormat() const override { return m_manifestFormat; }
    void setManifestFormat(ManifestFormat format);
    bool proxyOn() const override { return m_proxyOn; }
    void setProxyOn(bool on);
    ProxyPreset proxyPreset() const override { return m_proxyPreset; }
    void setProxyPreset(ProxyPreset preset);
    bool autoStart() const { return m_autoStart; }
    void setAutoStart(bool on);
    bool introOn() const { return m_introOn; }
    void setIntroOn(bool on);
    bool syncOffloads() const override { return m_syncOffloads; }
    void setSyncOffloads(bool on);

    QString backupFolderStructureName() const { return rawValue(m_backupFolderStructure); }
    void setBackupFolderStructureName(const QString &name);
    QString additionalHashesName() const { return rawValue(m_additionalHashes); }
    void setAdditionalHashesName(const QString &name);
    QString manifestFormatName() const { return rawValue(m_manifestFormat); }
    void setManifestFormatName(const QString &name);
    QString proxyPresetName() const { return rawValue(m_proxyPreset); }
    static QVariantMap proxyPresets();
    void setProxyPresetName(const QString &name);

    // Never stored.
    ProxyChoice setupProxy() const override { return m_setupProxy; }
    void setSetupProxy(const ProxyChoice &choice) override;
    // The views' form, {enabled, preset}; a preset of no case keeps the current one.
    QVariantMap setupProxyValue() const;
    void setSetupProxyValue(const QVariantMap &choice);

    // The remembered copy's proxy choice for this trimmed project name, else the global one.
    ProxyChoice proxyChoice(const QString &projectName) const override;
    const std::map<QString, RememberedCopy> &rememberedCopies() const override { return m_rememberedCopies; }
    void setRememberedCopies(std::map<QString, RememberedCopy> copies) { m_rememberedCopies = std::move(copies); }
    std::optional<RememberedCopy> rememberedCopy(const QString &projectName) const override;
    // Remembers the project's copy, then saves them all.
    void rememberCopy(const QString &project, const RememberedCopy &copy) override;
    // Writes every remembered copy under projectLastCopy.
    void saveRememberedCopies();

Q_SIGNALS:
    void projectNameChanged();
    void strictChanged();
    void autoEjectChanged();
    void soundOnChanged();
    void simultaneousCardsChanged();
    void notifyOnCompletionChanged();
    void backupFolderStructureChanged();
    void additionalHashesChanged();
    void manifestFormatChanged();
    void proxyOnChanged();
    void proxyPresetChanged();
    void autoStartChanged();
    void introOnChanged();
    void syncOffloadsChanged();
    void setupProxyChanged();

private:
    // Every stored setting is set the same way: the value, its key written, its signal.
    template <typename T>
    void assign(T &field, const T &value, const QString &key, void (CopySettings::*changed)());
    void loadRememberedCopies();

    SettingsStore &m_store;
    Hooks m_hooks;
    QString m_projectName;
    bool m_strict = false;
    bool m_autoEject = false;
    bool m_soundOn = true;
    int m_simultaneousCards = 2;
    bool m_notifyOnCompletion = true;
    BackupFolderStructure m_backupFolderStructure = BackupFolderStructure::roll;
    AdditionalHashes m_additionalHashes = AdditionalHashes::none;
    ManifestFormat m_manifestFormat = ManifestFormat::mhl11;
    bool m_proxyOn = false;
    ProxyPreset m_proxyPreset = ProxyPreset::h2641080p;
    ProxyChoice m_setupProxy;
    bool m_autoStart = false;
    bool m_introOn = true;
    bool m_syncOffloads = true;
    std::map<QString, RememberedCopy> m_rememberedCopies;
};

// Registers `Settings` (the copy settings the settings views read) under `import Zelk`.
void registerSettingsTypes();
