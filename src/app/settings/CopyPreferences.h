#pragma once
// The copy choices that are stored as settings or remembered per project, and the identity of a
// destination folder that lets a remembered copy find its folders again.
#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QUrl>

#include <map>
#include <optional>
#include <set>
#include <vector>

#include "Models.h"

// Extra digests per file, stored by case name.
enum class AdditionalHashes { none, md5, sha1, md5AndSHA1 };
QString rawValue(AdditionalHashes v);
// Exactly the four raw values; "MD5" is none.
std::optional<AdditionalHashes> additionalHashesFromRaw(const QString &raw);
const std::vector<AdditionalHashes> &allAdditionalHashes();
// What the engine computes beside xxHash64.
std::set<AdditionalHashAlgorithm> algorithms(AdditionalHashes v);

// Whether proxies are made after a copy, and in which format.
struct ProxyChoice {
    bool enabled = false;
    ProxyPreset preset = ProxyPreset::h2641080p;
    bool operator==(const ProxyChoice &) const = default;
};
QJsonObject toJson(const ProxyChoice &c);
std::optional<ProxyChoice> proxyChoiceFromJson(const QJsonObject &o);

// The choices of one copy, fixed when it is made. Never stored.
struct CopyPreferences {
    bool strict = false;
    AdditionalHashes hashes = AdditionalHashes::none;
    ManifestFormat manifest = ManifestFormat::mhl11;
    BackupFolderStructure folders = BackupFolderStructure::roll;
    ProxyChoice proxy;
};

// The destinations and choices last used for one project.
struct RememberedCopy {
    // One destination folder as it was when the copy was made. A folder is recognised again
    // only while it is the very same folder on the very same volume.
    struct Destination {
        QString path;                          // links resolved
        QString volumeRoot;                    // the mount point holding it
        std::optional<QString> volumeUUID;     // upper case; none on a volume without one
        quint64 directoryInode = 0;
        std::optional<qint64> uuidlessDevice;  // the whole dev_t, only when volumeUUID is none
        // What tells this folder from one made again under the same path, which Linux often
        // gives the freed inode number: the file handle (inode + generation) or creation
        // time, and whether inode numbers outlive a remount. Absent in data stored without it.
        struct Identity {
            QByteArray handle;                 // empty when the filesystem gives none
            std::optional<qint64> birthTimeNs;
            bool persistentInodes = true;
            bool operator==(const Identity &) const = default;
        };
        std::optional<Identity> identity;

        bool operator==(const Destination &) const = default;

        // The identity of the folder at url now; none when it is not a folder on a volume.
        static std::optional<Destination> fromUrl(const QUrl &url);
        // The folder's URL while it is still the same folder; none once it is gone or replaced.
        std::optional<QUrl> currentURL() const;
        // Whether a fresh identity of the same path is this folder.
        bool sameFolder(const Destination &fresh) const;
    };

    std::vector<Destination> destinations;
    bool strict = false;
    AdditionalHashes hashes = AdditionalHashes::none;
    ManifestFormat manifest = ManifestFormat::mhl11;
    QString folderStructure;              // a BackupFolderStructure raw value, kept as stored
    std::optional<ProxyChoice> proxy;     // none only in data stored without it

    bool operator==(const RememberedCopy &) const = default;

    // None when any of the folders can't be identified: such a copy is not remembered.
    static std::optional<RememberedCopy> make(const std::vector<QUrl> &destinations,
                                              const CopyPreferences &preferences);
    // Every remembered folder, when every one is present, the same and writable; else none.
    std::optional<std::vector<QUrl>> onlineDestinations() const;
};

QJsonObject toJson(const RememberedCopy::Destination &d);
std::optional<RememberedCopy::Destination> destinationFromJson(const QJsonObject &o);
QJsonObject toJson(const RememberedCopy &c);
std::optional<RememberedCopy> rememberedCopyFromJson(const QJsonObject &o);

// The stored form of the remembered copies: one JSON object keyed by project name. Read entry
// by entry: an entry that does not decode is left out and whole turns false, so the caller can
// keep the raw bytes before anything overwrites them.
struct DecodedCopies {
    std::map<QString, RememberedCopy> copies;
    bool whole = true;
};
DecodedCopies decodeRememberedCopies(const QByteArray &json);
QByteArray encodeRememberedCopies(const std::map<QString, RememberedCopy> &copies);
