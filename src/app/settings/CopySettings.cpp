/*
 * Keeps the copy settings in memory and in the settings store together. read() fills the members
 * from the store without emitting a signal or calling a hook; after that the setters of stored
 * settings go through assign(), which changes the member, writes its key and notifies. A few
 * setters then call a hook, so the rest of the application reacts to a value already in place.
 * Remembered copies sit in one map that is decoded from a single key and written back whole, and
 * proxyChoice() looks there before it falls back to the global proxy settings.
 */
#include "CopySettings.h"

#include "platform/SettingsStore.h"
#include "ui/UiTypes.h"

#include <QtQml>

namespace {
const QString kCopiesKey = QStringLiteral("projectLastCopy");
// Where a stored value that did not decode whole is kept before anything overwrites it.
QString unreadableKey(const QString &key) { return key + QStringLiteral(".unreadable"); }

void write(SettingsStore &store, const QString &key, bool value) { store.setBool(key, value); }
void write(SettingsStore &store, const QString &key, int value) { store.setInt(key, value); }
void write(SettingsStore &store, const QString &key, const QString &value) { store.setString(key, value); }
// Enumerations match this template exactly and are stored by case name, not by number, so
// reordering the cases leaves stored settings valid. Renaming a case does not.
template <typename Case>
void write(SettingsStore &store, const QString &key, Case value) { store.setString(key, rawValue(value)); }
}

// The three hooks must all be callable: the setters call them without testing, and an empty
// std::function throws when called.
CopySettings::CopySettings(SettingsStore &store, Hooks hooks, QObject *parent)
    : QObject(parent), m_store(store), m_hooks(std::move(hooks))
{
}

// T is deduced from both the field and the value, so a setter has to take exactly the member's
// type. The signal comes last because a slot may read the property or the store at once and must
// find the new value in both.
template <typename T>
void CopySettings::assign(T &field, const T &value, const QString &key, void (CopySettings::*changed)())
{
    field = value;
    write(m_store, key, value);
    Q_EMIT(this->*changed)();
}

// The fallbacks here repeat the member initialisers in the header, so an object reads the same
// before read() and after reading an empty store. Change a default in both places.
void CopySettings::read()
{
    const SettingsStore &s = m_store;
    m_projectName = s.stringValue(QStringLiteral("projectName")).value_or(QString());
    m_strict = s.boolValue(QStringLiteral("strict")).value_or(false);
    m_autoEject = s.boolValue(QStringLiteral("autoEject")).value_or(false);
    m_soundOn = s.boolValue(QStringLiteral("soundOn")).value_or(true);
    const std::optional<qint64> cards = s.intValue(QStringLiteral("simultaneousCards"));
    // A number outside 1 to 3 becomes 2 and is not clamped: 0 and 7 both give 2. The range is
    // tested on the 64-bit value, since narrowing first could turn 4294967297 into 1 and let it
    // pass.
    m_simultaneousCards = cards && *cards >= 1 && *cards <= 3 ? int(*cards) : 2;
    m_notifyOnCompletion = s.boolValue(QStringLiteral("notifyOnCompletion")).value_or(true);
    const QString layout = s.stringValue(QStringLiteral("backupFolderStructure")).value_or(QString());
    m_backupFolderStructure = fromRaw<BackupFolderStructure>(layout).value_or(BackupFolderStructure::roll);
    const QString hashes = s.stringValue(QStringLiteral("additionalHashes")).value_or(QString());
    m_additionalHashes = additionalHashesFromRaw(hashes).value_or(AdditionalHashes::none);
    const QString format = s.stringValue(QStringLiteral("manifestFormat")).value_or(QString());
    m_manifestFormat = fromRaw<ManifestFormat>(format).value_or(ManifestFormat::mhl11);
    m_proxyOn = s.boolValue(QStringLiteral("proxyOn")).value_or(false);
    const QString preset = s.stringValue(QStringLiteral("proxyPreset")).value_or(QString());
    m_proxyPreset = fromRaw<ProxyPreset>(preset).value_or(ProxyPreset::h2641080p);
    m_autoStart = s.boolValue(QStringLiteral("autoStart")).value_or(false);
    loadRememberedCopies();
    m_introOn = s.boolValue(QStringLiteral("introOn")).value_or(true);
    m_syncOffloads = s.boolValue(QStringLiteral("syncOffloads")).value_or(true);
}

void CopySettings::setProjectName(const QString &name)
{
    // Taken before assign() overwrites the member. Both names are trimmed, as the remembered
    // copies are looked up, so adding a space at the end does not count as another project.
    const QString previous = m_projectName.trimmed();
    assign(m_projectName, name, QStringLiteral("projectName"), &CopySettings::projectNameChanged);
    // On the set-up page a project with a remembered copy brings its proxy choice along.
    const QString current = name.trimmed();
    // Leaving a remembered project counts as well as entering one: going from a remembered "A" to
    // an unknown "B" puts the global choice back instead of leaving A's in place. Between two
    // names without a remembered copy, the choice made on the page stays.
    if (m_hooks.setupShown() && current != previous
        && (m_rememberedCopies.count(previous) || m_rememberedCopies.count(current)))
        setSetupProxy(proxyChoice(current));
}

void CopySettings::setStrict(bool on) { assign(m_strict, on, QStringLiteral("strict"), &CopySettings::strictChanged); }

void CopySettings::setAutoEject(bool on)
{
    assign(m_autoEject, on, QStringLiteral("autoEject"), &CopySettings::autoEjectChanged);
}

void CopySettings::setSoundOn(bool on) { assign(m_soundOn, on, QStringLiteral("soundOn"), &CopySettings::soundOnChanged); }

void CopySettings::setSimultaneousCards(int cards)
{
    assign(m_simultaneousCards, cards, QStringLiteral("simultaneousCards"), &CopySettings::simultaneousCardsChanged);
}

void CopySettings::setNotifyOnCompletion(bool on)
{
    assign(m_notifyOnCompletion, on, QStringLiteral("notifyOnCompletion"), &CopySettings::notifyOnCompletionChanged);
}

void CopySettings::setBackupFolderStructure(BackupFolderStructure layout)
{
    assign(m_backupFolderStructure, layout, QStringLiteral("backupFolderStructure"),
           &CopySettings::backupFolderStructureChanged);
}

void CopySettings::setAdditionalHashes(AdditionalHashes hashes)
{
    assign(m_additionalHashes, hashes, QStringLiteral("additionalHashes"), &CopySettings::additionalHashesChanged);
}

void CopySettings::setManifestFormat(ManifestFormat format)
{
    assign(m_manifestFormat, format, QStringLiteral("manifestFormat"), &CopySettings::manifestFormatChanged);
}

void CopySettings::setProxyOn(bool on) { assign(m_proxyOn, on, QStringLiteral("proxyOn"), &CopySettings::proxyOnChanged); }

void CopySettings::setProxyPreset(ProxyPreset preset)
{
    assign(m_proxyPreset, preset, QStringLiteral("proxyPreset"), &CopySettings::proxyPresetChanged);
}

void CopySettings::setAutoStart(bool on)
{
    assign(m_autoStart, on, QStringLiteral("autoStart"), &CopySettings::autoStartChanged);
    // Called after the value is stored and announced, and also when the setting was already off.
    if (!on)
        m_hooks.autoStartOff();
}

void CopySettings::setIntroOn(bool on) { assign(m_introOn, on, QStringLiteral("introOn"), &CopySettings::introOnChanged); }

void CopySettings::setSyncOffloads(bool on)
{
    assign(m_syncOffloads, on, QStringLiteral("syncOffloads"), &CopySettings::syncOffloadsChanged);
    m_hooks.syncOffloadsSet();
}

// The setters by name hand over to the typed setter only when the name is a case, so an unknown
// name writes nothing and emits nothing.
void CopySettings::setBackupFolderStructureName(const QString &name)
{
    if (auto v = fromRaw<BackupFolderStructure>(name))
        setBackupFolderStructure(*v);
}

void CopySettings::setAdditionalHashesName(const QString &name)
{
    if (auto v = additionalHashesFromRaw(name))
        setAdditionalHashes(*v);
}

void CopySettings::setManifestFormatName(const QString &name)
{
    if (auto v = fromRaw<ManifestFormat>(name))
        setManifestFormat(*v);
}

void CopySettings::setProxyPresetName(const QString &name)
{
    if (auto v = fromRaw<ProxyPreset>(name))
        setProxyPreset(*v);
}

void CopySettings::setSetupProxy(const ProxyChoice &choice)
{
    m_setupProxy = choice;
    Q_EMIT setupProxyChanged();
}

QVariantMap CopySettings::setupProxyValue() const
{
    return {{QStringLiteral("enabled"), m_setupProxy.enabled},
            {QStringLiteral("preset"), rawValue(m_setupProxy.preset)}};
}

// Both keys should be given: a map without "enabled" reads as false and turns the proxies off,
// whereas a missing preset leaves the current one.
void CopySettings::setSetupProxyValue(const QVariantMap &choice)
{
    const auto preset = fromRaw<ProxyPreset>(choice.value(QStringLiteral("preset")).toString());
    setSetupProxy({choice.value(QStringLiteral("enabled")).toBool(), preset.value_or(m_setupProxy.preset)});
}

ProxyChoice CopySettings::proxyChoice(const QString &projectName) const
{
    const auto it = m_rememberedCopies.find(projectName.trimmed());
    // A remembered choice with proxies turned off is still a choice and is returned as it is. Only
    // a copy stored without one falls through to the global settings.
    if (it != m_rememberedCopies.end() && it->second.proxy)
        return *it->second.proxy;
    return {m_proxyOn, m_proxyPreset};
}

// ---- Remembered copies ----

void CopySettings::loadRememberedCopies()
{
    if (!m_store.contains(kCopiesKey))
        return;
    // A value that isn't data, or doesn't decode whole, is kept as stored before anything
    // writes the key again.
    const std::optional<QByteArray> raw = m_store.dataValue(kCopiesKey);
    // A key that exists but holds no data counts as not whole, so its value is kept aside too, and
    // the map starts empty.
    DecodedCopies decoded = raw ? decodeRememberedCopies(*raw) : DecodedCopies{{}, false};
    if (!decoded.whole)
        m_store.keepAside(kCopiesKey, unreadableKey(kCopiesKey));
    // The entries that did decode stay in use. With three stored and one unreadable, two are
    // loaded and the next save writes just those two; the third then survives only in the value
    // kept aside.
    m_rememberedCopies = std::move(decoded.copies);
}

std::optional<RememberedCopy> CopySettings::rememberedCopy(const QString &projectName) const
{
    const auto it = m_rememberedCopies.find(projectName.trimmed());
    if (it == m_rememberedCopies.end())
        return std::nullopt;
    return it->second;
}

// The name is used as the key untouched while the lookups trim theirs, so it must arrive trimmed
// or the copy is not found again.
void CopySettings::rememberCopy(const QString &project, const RememberedCopy &copy)
{
    m_rememberedCopies[project] = copy;
    saveRememberedCopies();
}

void CopySettings::saveRememberedCopies()
{
    m_store.setData(kCopiesKey, encodeRememberedCopies(m_rememberedCopies));
}

QVariantMap CopySettings::proxyPresets()
{
    QVariantMap names;
    // The cases are listed by hand: a new preset has to be added here before the views can name
    // it.
    for (ProxyPreset preset : {ProxyPreset::h2641080p, ProxyPreset::h264720p, ProxyPreset::proRes422Proxy1080p})
        names.insert(rawValue(preset), rawValue(preset));
    return names;
}

void registerSettingsTypes()
{
    registerAppPart<CopySettings>("Settings");
}
